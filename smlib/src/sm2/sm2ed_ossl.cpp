// The built-in SM2 encryption method (GM/T 0003 part 4).
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "crypto/sm3/sm3.h"
#include "sm2/sm2_local.h"
#include "sm2/sm2dsa.h"
#include "sm2/sm2ed.h"

using namespace ovisa_sm2;

namespace {

// A KDF output of all zeros asks for a new k; bounded so a broken generator
// cannot hold the caller for ever.
constexpr int kMaxNonceTries = 64;

#define ED_ERR(func, reason) OVISA_ERR_PUT(OVISA_ERR_LIB_SM2ED, (func), (reason))

// Bytes that are wiped when they go.
class SecretBytes {
 public:
  explicit SecretBytes(size_t n) : bytes_(n) {}
  // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
  // away.
  ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // Not copyable, so a secret cannot be duplicated by accident through a by-value argument.
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  unsigned char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  // Sized once in the constructor and never grown; a reallocation would leave an unwiped old block
  // behind.
  std::vector<unsigned char> bytes_;
};

// Reads every byte with no early exit, so the time does not show where the first nonzero byte is.
// An empty range counts as all zero.
bool all_zero(const unsigned char* p, size_t n) {
  unsigned char acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// x2 || y2 of a point, each coordinate_size bytes.
bool point_bytes(const EC_GROUP* group, const EC_POINT* p, unsigned char* out, BN_CTX* ctx) {
  const size_t len = coordinate_size(group);
  BN_CTX_start(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  // Testing y is enough: once BN_CTX_get has failed, later calls in the same frame fail too. The
  // padding in bn_to_fixed matters because both sides must hash identical bytes.
  const bool ok = y != nullptr && EC_POINT_get_affine_coordinates(group, p, x, y, ctx) &&
                  bn_to_fixed(x, out, len) && bn_to_fixed(y, out + len, len);
  BN_CTX_end(ctx);
  return ok;
}

// C3 = SM3(x2 || M || y2).
void check_value(const unsigned char* xy, size_t coord, const unsigned char* m, size_t mlen,
                 unsigned char out[32]) {
  ovisa_sm3_ctx c;
  ovisa_sm3_init(&c);
  ovisa_sm3_update(&c, xy, coord);
  ovisa_sm3_update(&c, m, mlen);
  ovisa_sm3_update(&c, xy + coord, coord);
  ovisa_sm3_final(out, &c);
  // The hash state has absorbed the shared point and the message, so it is wiped as well.
  OPENSSL_cleanse(&c, sizeof c);
}

// S = h * P must not be the point at infinity.
bool cofactor_point_ok(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
  const BIGNUM* h = EC_GROUP_get0_cofactor(group);
  // With cofactor 1 the product is the point itself, so the multiplication is skipped.
  if (h == nullptr || BN_is_one(h)) return !EC_POINT_is_at_infinity(group, p);
  PointPtr s(EC_POINT_new(group));
  // Infinity here means the point lies in a small subgroup, where a product with a secret scalar
  // could take only a few values.
  return s && EC_POINT_mul(group, s.get(), nullptr, p, h, ctx) &&
         !EC_POINT_is_at_infinity(group, s.get());
}

// Draws k, publishes C1 = k * G and derives the mask from k * P, where P is the public key. The
// receiver reaches the same point as d * C1, since d * k * G = k * P. The record is handed to the
// caller only when all four fields are set.
SM2ED_CTXT* sm2ed_do_encrypt(const unsigned char* in, size_t inlen, EC_KEY* eckey) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  const EC_POINT* pub = eckey != nullptr ? EC_KEY_get0_public_key(eckey) : nullptr;
  // An empty message has no C2 and its all-zero (empty) mask would never end the loop.
  if (group == nullptr || pub == nullptr || in == nullptr || inlen == 0) {
    ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const size_t coord = coordinate_size(group);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  std::unique_ptr<SM2ED_CTXT, void (*)(SM2ED_CTXT*)> ctext(SM2ED_CTXT_new(), SM2ED_CTXT_free);
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr k(BN_secure_new()), kprime(BN_secure_new());
  PointPtr c1(EC_POINT_new(group)), shared(EC_POINT_new(group));
  SecretBytes xy(2 * coord), mask(inlen);
  if (!ctext || !ctx || !k || !kprime || !c1 || !shared) {
    ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2_R_MALLOC_FAILURE);
    return nullptr;
  }
  // The public key does not change between tries, so one test before the loop is enough.
  if (!cofactor_point_ok(group, pub, ctx.get())) {
    ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2ED_R_POINT_ARITHMETIC_FAILURE);
    return nullptr;
  }
  for (int tries = 0; tries < kMaxNonceTries; ++tries) {
    if (!draw_nonce(k.get(), order)) {
      ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2ED_R_RANDOM_NUMBER_GENERATION_FAILED);
      return nullptr;
    }
    // Both multiplications must use the same kprime, or the receiver would derive another mask.
    // The fixed-length form gives the same points as k without showing its size through timing.
    if (!fixed_length_scalar(kprime.get(), k.get(), order) ||
        !EC_POINT_mul(group, c1.get(), kprime.get(), nullptr, nullptr, ctx.get()) ||
        !EC_POINT_get_affine_coordinates(group, c1.get(), ctext->c1_x, ctext->c1_y, ctx.get()) ||
        !EC_POINT_mul(group, shared.get(), nullptr, pub, kprime.get(), ctx.get()) ||
        !point_bytes(group, shared.get(), xy.data(), ctx.get())) {
      ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2_R_EC_LIB);
      return nullptr;
    }
    size_t n = inlen;
    if (SM2DH_SM3KDF(xy.data(), xy.size(), mask.data(), &n) == nullptr) return nullptr;
    // A zero mask would send the message in the clear as C2. This is no rarity for short messages:
    // with one byte, about one try in 256 ends here.
    if (all_zero(mask.data(), inlen)) continue;
    // The XOR works in place and turns the mask into C2, so the check value below has to be taken
    // over in and not over this buffer.
    for (size_t i = 0; i < inlen; ++i) mask.data()[i] ^= in[i];
    unsigned char c3[32];
    check_value(xy.data(), coord, in, inlen, c3);
    if (!ASN1_OCTET_STRING_set(ctext->c2, mask.data(), static_cast<int>(inlen)) ||
        !ASN1_OCTET_STRING_set(ctext->c3, c3, sizeof c3)) {
      ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2_R_MALLOC_FAILURE);
      return nullptr;
    }
    return ctext.release();
  }
  ED_ERR(SM2ED_F_SM2ED_DO_ENCRYPT, SM2ED_R_RANDOM_NUMBER_GENERATION_FAILED);
  return nullptr;
}

// Rebuilds the mask from d * C1, unmasks into a private buffer and compares C3 before anything is
// copied out. On each failure out and *outlen stay untouched, and SecretBytes wipes the unmasked
// text.
int sm2ed_do_decrypt(unsigned char* out, size_t* outlen, const SM2ED_CTXT* ctext,
                     EC_KEY* eckey) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  const BIGNUM* d = eckey != nullptr ? EC_KEY_get0_private_key(eckey) : nullptr;
  if (group == nullptr || d == nullptr || out == nullptr || outlen == nullptr ||
      ctext == nullptr || ctext->c1_x == nullptr || ctext->c1_y == nullptr ||
      ctext->c2 == nullptr || ctext->c3 == nullptr) {
    ED_ERR(SM2ED_F_SM2ED_DO_DECRYPT, SM2_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (!private_key_in_range(d, order)) {
    ED_ERR(SM2ED_F_SM2ED_DO_DECRYPT, SM2_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const size_t coord = coordinate_size(group);
  const size_t mlen = static_cast<size_t>(ASN1_STRING_length(ctext->c2));
  const unsigned char* c2 = ASN1_STRING_get0_data(ctext->c2);
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr dprime(BN_secure_new());
  PointPtr c1(EC_POINT_new(group)), shared(EC_POINT_new(group));
  SecretBytes xy(2 * coord), plain(mlen);
  if (!ctx || !dprime || !c1 || !shared) {
    ED_ERR(SM2ED_F_SM2ED_DO_DECRYPT, SM2_R_MALLOC_FAILURE);
    return 0;
  }
  // OpenSSL refuses coordinates that are not on the curve.
  if (!EC_POINT_set_affine_coordinates(group, c1.get(), ctext->c1_x, ctext->c1_y, ctx.get()) ||
      !cofactor_point_ok(group, c1.get(), ctx.get())) {
    ED_ERR(SM2ED_F_SM2ED_DO_DECRYPT, SM2ED_R_POINT_ARITHMETIC_FAILURE);
    return 0;
  }
  // dprime is d in fixed-length form: the product is the same for a point of order n, and the
  // timing does not depend on the size of the key.
  if (!fixed_length_scalar(dprime.get(), d, order) ||
      !EC_POINT_mul(group, shared.get(), nullptr, c1.get(), dprime.get(), ctx.get()) ||
      !point_bytes(group, shared.get(), xy.data(), ctx.get())) {
    ED_ERR(SM2ED_F_SM2ED_DO_DECRYPT, SM2_R_EC_LIB);
    return 0;
  }
  size_t n = mlen;
  // Encryption never emits a record with a zero mask, so one that leads to it is refused. The
  // empty case is tested first, before the key derivation is asked for zero bytes.
  if (mlen == 0 || SM2DH_SM3KDF(xy.data(), xy.size(), plain.data(), &n) == nullptr ||
      all_zero(plain.data(), mlen)) {
    return 0;
  }
  // plain held the mask until here and holds the unverified message afterwards.
  for (size_t i = 0; i < mlen; ++i) plain.data()[i] ^= c2[i];
  unsigned char u[32];
  check_value(xy.data(), coord, plain.data(), mlen, u);
  // c3 may come from DER with any length, so the length is tested before 32 bytes are read from
  // it. CRYPTO_memcmp takes the same time wherever the first difference lies, so it does not
  // reveal how much of a guess matched.
  if (ASN1_STRING_length(ctext->c3) != static_cast<int>(sizeof u) ||
      CRYPTO_memcmp(u, ASN1_STRING_get0_data(ctext->c3), sizeof u) != 0) {
    ED_ERR(SM2ED_F_SM2ED_DO_DECRYPT, SM2ED_R_C3_MISMATCH);
    return 0;
  }
  // Only an authenticated plaintext reaches the caller's buffer.
  std::memcpy(out, plain.data(), mlen);
  *outlen = mlen;
  return 1;
}

// Positional initializers in the field order of SM2ED_METHOD.
const SM2ED_METHOD kOpenSslMethod = {
    "OpenSSL SM2ED method", sm2ed_do_encrypt, sm2ed_do_decrypt, 0, nullptr,
};

}  // namespace

// The table has static lifetime, so callers may keep the pointer and must not free it.
const SM2ED_METHOD* SM2ED_OpenSSL() { return &kOpenSslMethod; }
