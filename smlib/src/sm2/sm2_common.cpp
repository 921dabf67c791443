// Scalar, coordinate and nonce helpers of the SM2 units.
#include <openssl/rand.h>

#include "sm2/sm2_local.h"
#include "sm2/sm2_test_hooks.h"

namespace {

// Brings curve sizes, secret scalars and nonces into the forms the SM2 operations need. The nonce
// source is held per thread, so setting one changes draw_nonce on that thread alone; with none
// set, nonces come from OpenSSL's private random generator.
thread_local ovisa_sm2_nonce_source t_nonce_source = nullptr;
thread_local void* t_nonce_arg = nullptr;

}  // namespace

void ovisa_sm2_set_test_nonce_source(ovisa_sm2_nonce_source source, void* arg) {
  t_nonce_source = source;
  t_nonce_arg = arg;
}

namespace ovisa_sm2 {

size_t coordinate_size(const EC_GROUP* group) {
  return (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
}

bool fixed_length_scalar(BIGNUM* out, const BIGNUM* k, const BIGNUM* order) {
  if (!BN_add(out, k, order)) return false;
  // With n = 13 (4 bits), k = 5 gives 18, already 5 bits, while k = 2 gives 15 and then 28. Adding
  // n does not change the product for a point of order n.
  if (BN_num_bits(out) <= BN_num_bits(order) && !BN_add(out, out, order)) return false;
  BN_set_flags(out, BN_FLG_CONSTTIME);
  return true;
}

bool bn_to_fixed(const BIGNUM* bn, unsigned char* out, size_t len) {
  return BN_bn2binpad(bn, out, static_cast<int>(len)) == static_cast<int>(len);
}

bool private_key_in_range(const BIGNUM* d, const BIGNUM* order) {
  if (d == nullptr || BN_is_zero(d) || BN_is_negative(d)) return false;
  // d = n - 1 is refused because SM2 signing inverts 1 + d, which would then be 0 mod n.
  BnPtr limit(BN_dup(order));
  if (!limit || !BN_sub_word(limit.get(), 1)) return false;
  return BN_cmp(d, limit.get()) < 0;
}

bool draw_nonce(BIGNUM* k, const BIGNUM* order) {
  if (t_nonce_source != nullptr) {
    return t_nonce_source(k, order, t_nonce_arg) == 1 && !BN_is_zero(k) && BN_cmp(k, order) < 0;
  }
  // Zero is drawn again; a handful of tries is plenty for a sound generator.
  for (int tries = 0; tries < 100; ++tries) {
    if (!BN_priv_rand_range(k, order)) return false;
    if (!BN_is_zero(k)) return true;
  }
  return false;
}

}  // namespace ovisa_sm2
