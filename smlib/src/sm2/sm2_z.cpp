// The Z value of GM/T 0003 part 2: SM3(ENTL || ID || a || b || xG || yG || xA || yA).
#include <memory>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/sm3/sm3.h"
#include "sm2/sm2_local.h"
#include "sm2/sm2dsa.h"
#include "sm2/sm2_z_coordinates.h"

// Computes Z, the SM3 hash that ties an identity and a public key to the curve, from one of two
// coordinate sources. Coordinates stored by set_z_coordinates stay with the EC_KEY as extra data
// and take precedence; otherwise the key's public point is converted to affine coordinates. Both
// paths end in z_from_coordinates. The stored record belongs to the key, and OpenSSL releases it
// through free_z_coordinates.
const char SM2_DEFAULT_USER_ID[] = "1234567812345678";

int ovisa_digest_update_bignum(EVP_MD_CTX* ctx, const BIGNUM* bn, size_t len) {
  // Room for any curve this library meets without an allocation.
  unsigned char stack_buf[72];
  std::unique_ptr<unsigned char[]> heap_buf;
  unsigned char* buf = stack_buf;
  if (len > sizeof stack_buf) {
    heap_buf.reset(new (std::nothrow) unsigned char[len]);
    if (!heap_buf) return 0;
    buf = heap_buf.get();
  }
  // The fixed width keeps leading zero bytes, which count in the hash; a number too long for len
  // fails here instead of being cut.
  if (!ovisa_sm2::bn_to_fixed(bn, buf, len)) return 0;
  return EVP_DigestUpdate(ctx, buf, len);
}

namespace {

struct ZCoordinates {
  BIGNUM* x;
  BIGNUM* y;
};

void free_z_coordinates(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  auto* zc = static_cast<ZCoordinates*>(ptr);
  // Null is normal here: set_z_coordinates passes whatever the slot held, which is nothing the
  // first time.
  if (zc == nullptr) return;
  BN_free(zc->x);
  BN_free(zc->y);
  delete zc;
}

int z_coordinates_index() {
  // The static makes registration happen once per process; a second index would miss records
  // stored under the first.
  static const int index =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EC_KEY, 0, nullptr, nullptr, nullptr,
                              free_z_coordinates);
  return index;
}

int z_from_coordinates(const char* id, int id_len, const EC_GROUP* group, const BIGNUM* xa,
                       const BIGNUM* ya, unsigned char out[32], BN_CTX* ctx) {
  // The length in bits must fit two bytes: 0x1FFF * 8 = 65528 fits, 0x2000 * 8 = 65536 does not.
  // The default 16-byte identity gives 128, hashed as 00 80.
  if (id == nullptr || id_len < 0 || id_len > 0x1FFF) return -1;
  BN_CTX_start(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* xg = BN_CTX_get(ctx);
  BIGNUM* yg = BN_CTX_get(ctx);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const size_t len = ovisa_sm2::coordinate_size(group);
  const unsigned entl = static_cast<unsigned>(id_len) * 8;
  const unsigned char entl_bytes[2] = {static_cast<unsigned char>(entl >> 8),
                                       static_cast<unsigned char>(entl)};
  const EC_POINT* g = EC_GROUP_get0_generator(group);
  int ret = -1;
  // Once one BN_CTX_get fails the later ones fail too, so testing yg, the last, covers a, b and
  // xg.
  if (yg != nullptr && md != nullptr && g != nullptr &&
      EC_GROUP_get_curve(group, nullptr, a, b, ctx) &&
      EC_POINT_get_affine_coordinates(group, g, xg, yg, ctx) &&
      EVP_DigestInit_ex(md, ovisa_evp_sm3(), nullptr) &&
      EVP_DigestUpdate(md, entl_bytes, 2) && EVP_DigestUpdate(md, id, id_len) &&
      ovisa_digest_update_bignum(md, a, len) && ovisa_digest_update_bignum(md, b, len) &&
      ovisa_digest_update_bignum(md, xg, len) && ovisa_digest_update_bignum(md, yg, len) &&
      ovisa_digest_update_bignum(md, xa, len) && ovisa_digest_update_bignum(md, ya, len) &&
      EVP_DigestFinal_ex(md, out, nullptr)) {
    ret = 1;
  }
  EVP_MD_CTX_free(md);
  BN_CTX_end(ctx);
  return ret;
}

}  // namespace

namespace ovisa_sm2 {

int compute_z(const char* id, int id_len, const EC_GROUP* group, const EC_POINT* pub,
              unsigned char out[32], BN_CTX* ctx) {
  if (group == nullptr || pub == nullptr) return -1;
  BN_CTX_start(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  int ret = -1;
  if (y != nullptr && EC_POINT_get_affine_coordinates(group, pub, x, y, ctx)) {
    ret = z_from_coordinates(id, id_len, group, x, y, out, ctx);
  }
  BN_CTX_end(ctx);
  return ret;
}

int compute_z_for_key(const char* id, int id_len, const EC_KEY* key, unsigned char out[32],
                      BN_CTX* ctx) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) return -1;
  auto* zc = static_cast<const ZCoordinates*>(
      EC_KEY_get_ex_data(key, z_coordinates_index()));
  if (zc != nullptr) return z_from_coordinates(id, id_len, group, zc->x, zc->y, out, ctx);
  return compute_z(id, id_len, group, EC_KEY_get0_public_key(key), out, ctx);
}

bool key_has_z_source(const EC_KEY* key) {
  return EC_KEY_get0_public_key(key) != nullptr ||
         EC_KEY_get_ex_data(key, z_coordinates_index()) != nullptr;
}

bool set_z_coordinates(EC_KEY* key, const BIGNUM* x, const BIGNUM* y) {
  const int index = z_coordinates_index();
  if (index < 0) return false;
  // Both copies are made before the old record is touched, so running out of memory leaves the
  // key's earlier coordinates in place.
  auto* zc = new (std::nothrow) ZCoordinates{BN_dup(x), BN_dup(y)};
  if (zc == nullptr) return false;
  if (zc->x == nullptr || zc->y == nullptr) {
    free_z_coordinates(nullptr, zc, nullptr, 0, 0, nullptr);
    return false;
  }
  free_z_coordinates(nullptr, EC_KEY_get_ex_data(key, index), nullptr, 0, 0, nullptr);
  if (!EC_KEY_set_ex_data(key, index, zc)) {
    // The old record is already freed, so the slot is cleared lest it still point there. The key
    // did not take over the new record, which is therefore freed here.
    EC_KEY_set_ex_data(key, index, nullptr);
    free_z_coordinates(nullptr, zc, nullptr, 0, 0, nullptr);
    return false;
  }
  return true;
}

}  // namespace ovisa_sm2
