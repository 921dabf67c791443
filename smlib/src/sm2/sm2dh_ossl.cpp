// The built-in SM2 key agreement (GM/T 0003 part 3): the initiator's and the
// responder's computation of the shared key.
#include <climits>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "sm2/sm2_local.h"
#include "sm2/sm2_z_coordinates.h"
#include "sm2/sm2dh.h"
#include "sm2/sm2dsa.h"

using namespace ovisa_sm2;

namespace {

// Computes one side of the key agreement: checks the inputs, combines this side's static and
// temporary private keys into t, multiplies the peer's combined public points by t to get V, and
// derives the key from V and both identity hashes. Both sides reach the same V, because each
// side's t matches the combined point that the other builds from public values. A failure queues
// an error and returns -1.
#define DH_ERR(reason) OVISA_ERR_PUT(OVISA_ERR_LIB_SM2DH, SM2DH_F_SM2DH_COMPUTE_KEY, (reason))

// x̄ = 2^w + (x mod 2^w).
bool truncate_x(BIGNUM* out, const BIGNUM* x, int w) {
  // BN_mask_bits gives 0 when the number is already short enough, which is no failure here, so 0
  // is accepted. With w = 3, x = 45 keeps 45 mod 8 = 5 and becomes 5 + 8 = 13.
  return BN_copy(out, x) && BN_mask_bits(out, w) >= 0 && BN_set_bit(out, w);
}

// Peer points must be real points of the group: on the curve, not infinity.
bool valid_peer_point(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
  return p != nullptr && !EC_POINT_is_at_infinity(group, p) &&
         EC_POINT_is_on_curve(group, p, ctx) == 1;
}

int sm2dh_compute_key(int initiator, void* out, size_t outlen, const char* peer_id,
                      int peer_id_len, const EC_POINT* peer_pub, const EC_POINT* peer_tmp,
                      const char* own_id, int own_id_len, EC_KEY* own_key, EC_KEY* own_tmp,
                      SM2DH_KDF kdf) {
  // The byte count is returned as an int, so a longer result could not be reported.
  if (outlen > INT_MAX) {
    DH_ERR(SM2_R_MALLOC_FAILURE);
    return -1;
  }
  const EC_GROUP* group = own_key != nullptr ? EC_KEY_get0_group(own_key) : nullptr;
  if (group == nullptr || own_tmp == nullptr || out == nullptr || peer_id == nullptr ||
      own_id == nullptr) {
    DH_ERR(SM2_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) {
    DH_ERR(SM2_R_MALLOC_FAILURE);
    return -1;
  }
  const BIGNUM* order = EC_GROUP_get0_order(group);
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
  // Half the bit length of n, rounded up, less one: a 256-bit order gives 257 / 2 - 1 = 127, so x̄
  // has 128 bits.
  const int w = (BN_num_bits(order) + 1) / 2 - 1;

  const EC_POINT* own_r = EC_KEY_get0_public_key(own_tmp);
  const EC_GROUP* tmp_group = EC_KEY_get0_group(own_tmp);
  // The x of this side's temporary point enters the arithmetic below, so both own keys must use
  // the same curve. EC_GROUP_cmp gives 0 for equal groups and non-zero for a difference or an
  // error.
  if (own_r == nullptr || tmp_group == nullptr ||
      EC_GROUP_cmp(group, tmp_group, ctx.get()) != 0) {
    DH_ERR(SM2DH_R_NO_PUBLIC_KEY);
    return -1;
  }
  const BIGNUM* d = EC_KEY_get0_private_key(own_key);
  const BIGNUM* r = EC_KEY_get0_private_key(own_tmp);
  if (d == nullptr || r == nullptr || !private_key_in_range(d, order) ||
      !private_key_in_range(r, order)) {
    DH_ERR(SM2DH_R_NO_PRIVATE_VALUE);
    return -1;
  }
  if (!valid_peer_point(group, peer_pub, ctx.get()) ||
      !valid_peer_point(group, peer_tmp, ctx.get())) {
    DH_ERR(SM2DH_R_POINT_ARITHMETIC_FAILURE);
    return -1;
  }

  BnPtr x(BN_new()), xbar(BN_new()), t(BN_secure_new()), xv(BN_new()), yv(BN_new());
  PointPtr q(EC_POINT_new(group)), v(EC_POINT_new(group));
  if (!x || !xbar || !t || !xv || !yv || !q || !v) {
    DH_ERR(SM2_R_MALLOC_FAILURE);
    return -1;
  }
  BN_set_flags(t.get(), BN_FLG_CONSTTIME);
  // t = h * (d + x̄1 * r) mod n
  if (!EC_POINT_get_affine_coordinates(group, own_r, x.get(), nullptr, ctx.get()) ||
      !truncate_x(xbar.get(), x.get(), w) ||
      !BN_mod_mul(t.get(), xbar.get(), r, order, ctx.get()) ||
      !BN_mod_add(t.get(), t.get(), d, order, ctx.get()) ||
      !BN_mod_mul(t.get(), t.get(), cofactor, order, ctx.get())) {
    DH_ERR(SM2_R_BN_LIB);
    return -1;
  }
  // V = t * (P' + x̄2 * R'); x̄2 is public, t is secret and goes through a
  // single-point multiplication on its own.
  if (!EC_POINT_get_affine_coordinates(group, peer_tmp, x.get(), nullptr, ctx.get()) ||
      !truncate_x(xbar.get(), x.get(), w) ||
      !EC_POINT_mul(group, q.get(), nullptr, peer_tmp, xbar.get(), ctx.get()) ||
      !EC_POINT_add(group, q.get(), q.get(), peer_pub, ctx.get()) ||
      !EC_POINT_mul(group, v.get(), nullptr, q.get(), t.get(), ctx.get())) {
    DH_ERR(SM2DH_R_POINT_ARITHMETIC_FAILURE);
    return -1;
  }
  // The point at infinity has no affine coordinates, so there would be nothing to derive a key
  // from.
  if (EC_POINT_is_at_infinity(group, v.get()) ||
      !EC_POINT_get_affine_coordinates(group, v.get(), xv.get(), yv.get(), ctx.get())) {
    DH_ERR(SM2DH_R_POINT_ARITHMETIC_FAILURE);
    return -1;
  }

  const size_t coord = coordinate_size(group);
  // Holds xV, yV, ZA and ZB in that order. With 32-byte coordinates that is 128 bytes, ZA at
  // offset 64 and ZB at 96.
  std::vector<unsigned char> block(2 * coord + 64);
  unsigned char* za = block.data() + 2 * coord;
  unsigned char* zb = za + 32;
  // ZA is the initiator's on both sides. If each side put its own Z first, the two would hash
  // different blocks and get different keys.
  unsigned char* own_z = initiator ? za : zb;
  unsigned char* peer_z = initiator ? zb : za;
  int result = -1;
  if (!bn_to_fixed(xv.get(), block.data(), coord) ||
      !bn_to_fixed(yv.get(), block.data() + coord, coord) ||
      compute_z_for_key(own_id, own_id_len, own_key, own_z, ctx.get()) != 1 ||
      compute_z(peer_id, peer_id_len, group, peer_pub, peer_z, ctx.get()) != 1) {
    DH_ERR(SM2DH_R_KDF_FAILED);
  } else if (kdf == nullptr) {
    const size_t n = outlen < block.size() ? outlen : block.size();
    std::memcpy(out, block.data(), n);
    result = static_cast<int>(n);
  } else {
    // n goes in as the wanted length and is read back afterwards, so the result is the count the
    // KDF leaves there.
    size_t n = outlen;
    if (kdf(block.data(), block.size(), out, &n) == nullptr) {
      DH_ERR(SM2DH_R_KDF_FAILED);
    } else {
      result = static_cast<int>(n);
    }
  }
  // Reached on success and failure alike, since the block may already hold the coordinates of the
  // secret point V.
  OPENSSL_cleanse(block.data(), block.size());
  return result;
}

const SM2DH_METHOD kOpenSslMethod = {
    "OpenSSL SM2DH method", sm2dh_compute_key, 0, nullptr,
};

}  // namespace

const SM2DH_METHOD* SM2DH_OpenSSL() { return &kOpenSslMethod; }
