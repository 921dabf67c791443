// The built-in SM2 signature method (GM/T 0003 part 2).
#include "sm2/sm2_local.h"
#include "sm2/sm2_z_coordinates.h"
#include "sm2/sm2dsa.h"

using namespace ovisa_sm2;

namespace {

// Nonces are drawn again when r is unusable or s is 0; a sound generator needs
// this almost never, a broken one must not hold the caller for ever.
constexpr int kMaxNonceTries = 64;

#define DSA_ERR(func, reason) OVISA_ERR_PUT(OVISA_ERR_LIB_SM2DSA, (func), (reason))

// *out_len is written only on success, so a caller must look at the return value before using it.
int sm2dsa_calc_z(const char* id, int id_len, EC_KEY* eckey, unsigned char* out,
                  size_t* out_len) {
  if (id == nullptr || eckey == nullptr || out == nullptr || out_len == nullptr ||
      EC_KEY_get0_group(eckey) == nullptr || !key_has_z_source(eckey)) {
    DSA_ERR(SM2DSA_F_SM2DSA_CALC_Z, SM2DSA_R_MISSING_PARAMETERS);
    return -1;
  }
  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) {
    DSA_ERR(SM2DSA_F_SM2DSA_CALC_Z, SM2_R_MALLOC_FAILURE);
    return -1;
  }
  if (compute_z_for_key(id, id_len, eckey, out, ctx.get()) != 1) {
    DSA_ERR(SM2DSA_F_SM2DSA_CALC_Z, SM2_R_EC_LIB);
    return -1;
  }
  *out_len = 32;
  return 1;
}

// Picks k, computes r = (e + x1) mod n with x1 taken from k * G, and repeats until the pair is
// usable. ctx_in may be null, in which case a context is made for this call. *kp must be null or a
// BIGNUM the caller owns, because success frees the old value; on failure *kp and the r in sig
// keep what they had, unless the copy into r itself fails.
int sm2dsa_sign_setup(EC_KEY* eckey, BN_CTX* ctx_in, const BIGNUM* e, BIGNUM** kp,
                      SM2DSA_SIG* sig) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  if (group == nullptr || e == nullptr || kp == nullptr || sig == nullptr || sig->r == nullptr) {
    DSA_ERR(SM2DSA_F_SM2DSA_SIGN_SETUP, SM2DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  BnCtxPtr own_ctx;
  BN_CTX* ctx = ctx_in;
  if (ctx == nullptr) {
    own_ctx.reset(BN_CTX_new());
    ctx = own_ctx.get();
  }
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // k must stay as secret as the key: from s * (1 + d) = k - r * d anyone who knows k gets d = (k
  // - s) / (r + s) mod n. Hence secure memory for both forms of it.
  BnPtr k(BN_secure_new()), kprime(BN_secure_new()), x1(BN_new()), r(BN_new()), sum(BN_new());
  PointPtr point(EC_POINT_new(group));
  if (ctx == nullptr || !k || !kprime || !x1 || !r || !sum || !point) {
    DSA_ERR(SM2DSA_F_SM2DSA_SIGN_SETUP, SM2_R_MALLOC_FAILURE);
    return 0;
  }
  for (int tries = 0; tries < kMaxNonceTries; ++tries) {
    if (!draw_nonce(k.get(), order)) {
      DSA_ERR(SM2DSA_F_SM2DSA_SIGN_SETUP, SM2DSA_R_RANDOM_NUMBER_GENERATION_FAILED);
      return 0;
    }
    // kprime differs from k by a multiple of n, so it gives the same point, while its fixed bit
    // length keeps the running time of the multiplication from depending on the size of k.
    if (!fixed_length_scalar(kprime.get(), k.get(), order) ||
        !EC_POINT_mul(group, point.get(), kprime.get(), nullptr, nullptr, ctx) ||
        !EC_POINT_get_affine_coordinates(group, point.get(), x1.get(), nullptr, ctx)) {
      DSA_ERR(SM2DSA_F_SM2DSA_SIGN_SETUP, SM2_R_EC_LIB);
      return 0;
    }
    // The sum is left unreduced: with r and k both below n it stays under 2n, so n is the one
    // nonzero multiple of n it can hit.
    if (!BN_mod_add(r.get(), e, x1.get(), order, ctx) || !BN_add(sum.get(), r.get(), k.get())) {
      DSA_ERR(SM2DSA_F_SM2DSA_SIGN_SETUP, SM2_R_BN_LIB);
      return 0;
    }
    // With r = 0 the private key would drop out of k - r * d. With r + k = n the result is s = n -
    // r, which verification refuses because r + s is 0 mod n. For example n = 7, d = 2, r = 3, k =
    // 4: the inverse of 3 is 5, k - r * d is 5 mod 7, s = 25 mod 7 = 4, and r + s = 7.
    if (BN_is_zero(r.get()) || BN_cmp(sum.get(), order) == 0) continue;
    if (!BN_copy(sig->r, r.get())) return 0;
    // Wipes the nonce of an earlier round before its pointer is overwritten; a null *kp is fine
    // here.
    BN_clear_free(*kp);
    *kp = kprime.release();
    return 1;
  }
  DSA_ERR(SM2DSA_F_SM2DSA_SIGN_SETUP, SM2DSA_R_RANDOM_NUMBER_GENERATION_FAILED);
  return 0;
}

SM2DSA_SIG* sm2dsa_do_sign(const unsigned char* dgst, int dgst_len, EC_KEY* eckey) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  const BIGNUM* d = eckey != nullptr ? EC_KEY_get0_private_key(eckey) : nullptr;
  if (group == nullptr || d == nullptr || dgst == nullptr || dgst_len < 0) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // d = n - 1 has no (1 + d)^-1; 0 and values past the order are no keys.
  if (!private_key_in_range(d, order)) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2DSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr e(BN_bin2bn(dgst, dgst_len, nullptr));
  BnPtr dinv(BN_secure_new()), tmp(BN_secure_new()), kprime;
  std::unique_ptr<SM2DSA_SIG, void (*)(SM2DSA_SIG*)> sig(SM2DSA_SIG_new(), SM2DSA_SIG_free);
  if (!ctx || !e || !dinv || !tmp || !sig) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2_R_MALLOC_FAILURE);
    return nullptr;
  }
  // Makes BN_mod_inverse take its constant-time path, since tmp is about to hold 1 + d.
  BN_set_flags(tmp.get(), BN_FLG_CONSTTIME);
  // The inverse depends on the key alone, so it is computed once and reused for each nonce.
  if (!BN_add(tmp.get(), d, BN_value_one()) ||
      !BN_mod_inverse(dinv.get(), tmp.get(), order, ctx.get())) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2_R_BN_LIB);
    return nullptr;
  }
  for (int tries = 0; tries < kMaxNonceTries; ++tries) {
    // Ownership leaves kprime during the call, because setup may free the old number and put a new
    // one in its place. On failure k still holds the old pointer, so the reset below is right
    // either way.
    BIGNUM* k = kprime.release();
    // Calls the built-in setup directly and not through the method table, so a replacement
    // sm2dsa_sign_setup has no effect on this signer.
    const int ok = sm2dsa_sign_setup(eckey, ctx.get(), e.get(), &k, sig.get());
    kprime.reset(k);
    if (!ok) {
      DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2_R_EC_LIB);
      return nullptr;
    }
    // s = (1 + d)^-1 * (k - r * d) mod n
    if (!BN_mod_mul(tmp.get(), sig->r, d, order, ctx.get()) ||
        !BN_mod_sub(tmp.get(), kprime.get(), tmp.get(), order, ctx.get()) ||
        !BN_mod_mul(sig->s, dinv.get(), tmp.get(), order, ctx.get())) {
      DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2_R_BN_LIB);
      return nullptr;
    }
    // s = 0 would be refused by verification, so another nonce is drawn.
    if (!BN_is_zero(sig->s)) return sig.release();
  }
  DSA_ERR(SM2DSA_F_SM2DSA_DO_SIGN, SM2DSA_R_NEED_NEW_SETUP_VALUES);
  return nullptr;
}

// Recomputes the point k * G from public values and accepts when (e + x1) mod n gives r again.
int sm2dsa_do_verify(const unsigned char* dgst, int dgst_len, const SM2DSA_SIG* sig,
                     EC_KEY* eckey) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  const EC_POINT* pub = eckey != nullptr ? EC_KEY_get0_public_key(eckey) : nullptr;
  if (group == nullptr || pub == nullptr || sig == nullptr || sig->r == nullptr ||
      sig->s == nullptr || dgst == nullptr || dgst_len < 0) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_VERIFY, SM2DSA_R_MISSING_PARAMETERS);
    return -1;
  }
  const BIGNUM* order = EC_GROUP_get0_order(group);
  const BIGNUM* r = sig->r;
  const BIGNUM* s = sig->s;
  // Without the upper bound s + n would act just like s in the arithmetic below, and one signature
  // would have a second accepted form.
  if (BN_is_zero(r) || BN_is_negative(r) || BN_cmp(r, order) >= 0 || BN_is_zero(s) ||
      BN_is_negative(s) || BN_cmp(s, order) >= 0) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_VERIFY, SM2DSA_R_BAD_SIGNATURE);
    return 0;
  }
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr t(BN_new()), e(BN_bin2bn(dgst, dgst_len, nullptr)), x1(BN_new()), rr(BN_new());
  PointPtr point(EC_POINT_new(group));
  if (!ctx || !t || !e || !x1 || !rr || !point) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_VERIFY, SM2_R_MALLOC_FAILURE);
    return -1;
  }
  if (!BN_mod_add(t.get(), r, s, order, ctx.get())) return -1;
  if (BN_is_zero(t.get())) return -1;
  // Computes s * G + t * P. With P = d * G and t = r + s the factor is s * (1 + d) + r * d, which
  // is k for a genuine signature.
  if (!EC_POINT_mul(group, point.get(), s, pub, t.get(), ctx.get()) ||
      !EC_POINT_get_affine_coordinates(group, point.get(), x1.get(), nullptr, ctx.get())) {
    DSA_ERR(SM2DSA_F_SM2DSA_DO_VERIFY, SM2_R_EC_LIB);
    return -1;
  }
  if (!BN_mod_add(rr.get(), e.get(), x1.get(), order, ctx.get())) return -1;
  // Both numbers are already below n, so a plain comparison decides equality mod n.
  return BN_cmp(rr.get(), r) == 0 ? 1 : 0;
}

// The initializers are positional and must follow the field order of SM2DSA_METHOD.
const SM2DSA_METHOD kOpenSslMethod = {
    "OpenSSL SM2DSA method", sm2dsa_do_sign, sm2dsa_sign_setup, sm2dsa_do_verify,
    sm2dsa_calc_z,           0,              nullptr,
};

}  // namespace

const SM2DSA_METHOD* SM2DSA_OpenSSL() { return &kOpenSslMethod; }
