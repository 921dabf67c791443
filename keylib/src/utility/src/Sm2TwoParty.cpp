/*
 * Splits an SM2 private key into shares and signs with them in two steps, so that neither step
 * takes the whole key. tuvk_sm2_expandkey makes six values, tuvk_sm2_sign_client uses three of
 * them to turn a hash into r, s1 and t, and tuvk_sm2_sign_server combines such results with two
 * more values into s. With u1, u2, u3 = k1, k2, k4 and q1 to q5 = r, s1, t, k5, k6, the outcome is
 * the s of ordinary SM2 signing.
 */
#include "Sm2.h"
#include "Sm2Internal.h"

using sm2detail::Mpi;
using sm2detail::Point;

namespace {

// out = (random scalar) mod m.
int randomMod(mbedtls_ecp_group* grp, mbedtls_mpi* out, const mbedtls_mpi* m, tuvk_sm2_rng rng, void* rngContext) {
  // The drawn number can be as wide as the group order, so the reduction is what puts it in 0 to m
  // - 1.
  int ret = sm2detail::drawScalar(grp, out, rng, rngContext);
  if (ret == 0) ret = mbedtls_mpi_mod_mpi(out, out, m);
  return ret;
}

}  // namespace

int tuvk_sm2_expandkey(mbedtls_ecp_group* grp, const mbedtls_mpi* d, mbedtls_mpi* k1, mbedtls_mpi* k2,
                       mbedtls_mpi* k3, mbedtls_mpi* k4, mbedtls_mpi* k5, mbedtls_mpi* k6, tuvk_sm2_rng rng,
                       void* rngContext) {
  if (grp == nullptr || d == nullptr || k1 == nullptr || k2 == nullptr || k3 == nullptr || k4 == nullptr ||
      k5 == nullptr || k6 == nullptr || rng == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  if (grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  Mpi m, mInv, sum;
  int ret;
  // For nonzero draws, d = k1 + k2 + k3 and the inverse of 1 + d is k4 + k5, while k6 is that
  // inverse times k3. Example with n = 19, d = 10: k1 = 3 leaves 7, k2 = 2 leaves k3 = 5; the
  // inverse of 11 is 7, split as k4 = 3 and k5 = 4; k6 = 7 * 5 mod 19 = 16.
  if ((ret = randomMod(grp, k1, d, rng, rngContext)) != 0 || (ret = mbedtls_mpi_sub_mpi(&m.v, d, k1)) != 0 ||
      (ret = mbedtls_mpi_mod_mpi(&m.v, &m.v, d)) != 0 || (ret = randomMod(grp, k2, &m.v, rng, rngContext)) != 0 ||
      (ret = mbedtls_mpi_sub_mpi(k3, &m.v, k2)) != 0 || (ret = mbedtls_mpi_mod_mpi(k3, k3, &m.v)) != 0 ||
      (ret = mbedtls_mpi_add_int(&mInv.v, d, 1)) != 0 || (ret = mbedtls_mpi_inv_mod(&mInv.v, &mInv.v, &grp->N)) != 0 ||
      (ret = randomMod(grp, k4, &mInv.v, rng, rngContext)) != 0 || (ret = mbedtls_mpi_sub_mpi(k5, &mInv.v, k4)) != 0 ||
      (ret = mbedtls_mpi_mod_mpi(k5, k5, &mInv.v)) != 0 || (ret = mbedtls_mpi_add_mpi(&sum.v, k4, k5)) != 0 ||
      (ret = mbedtls_mpi_mul_mpi(k6, &sum.v, k3)) != 0 || (ret = mbedtls_mpi_mod_mpi(k6, k6, &grp->N)) != 0) {
    return ret;
  }
  return 0;
}

int tuvk_sm2_sign_client(mbedtls_ecp_group* grp, mbedtls_mpi* r, mbedtls_mpi* s1, mbedtls_mpi* t,
                         const mbedtls_mpi* u1, const mbedtls_mpi* u2, const mbedtls_mpi* u3,
                         const unsigned char* hash, size_t hashLength, tuvk_sm2_rng rng, void* rngContext) {
  if (grp == nullptr || r == nullptr || s1 == nullptr || t == nullptr || u1 == nullptr || u2 == nullptr ||
      u3 == nullptr || hash == nullptr || rng == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  if (grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  Mpi e, k, u, ru;
  Point kG;
  // The hash number is the same for all rounds; only the key pair changes.
  int ret = sm2detail::hashToMpi(grp, &e.v, hash, hashLength);
  if (ret != 0) return ret;

  for (int round = 0;; ++round) {
    if (round == sm2detail::kMaxRounds) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    for (int tries = 0;; ++tries) {
      if (tries == sm2detail::kMaxKeyPairs) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
      if ((ret = mbedtls_ecp_gen_keypair(grp, &k.v, &kG.v, rng, rngContext)) != 0 ||
          (ret = mbedtls_mpi_add_mpi(r, &e.v, &kG.v.X)) != 0 || (ret = mbedtls_mpi_mod_mpi(r, r, &grp->N)) != 0) {
        return ret;
      }
      // A zero r would cancel the key shares out of t, so a new key pair is drawn.
      if (mbedtls_mpi_cmp_int(r, 0) != 0) break;
    }
    // t = k - (r * (u1 + u2) mod n); s1 = u3 * t mod n; t = t mod n
    if ((ret = mbedtls_mpi_add_mpi(&u.v, u1, u2)) != 0 || (ret = mbedtls_mpi_mul_mpi(&ru.v, r, &u.v)) != 0 ||
        (ret = mbedtls_mpi_mod_mpi(&ru.v, &ru.v, &grp->N)) != 0 || (ret = mbedtls_mpi_sub_mpi(t, &k.v, &ru.v)) != 0 ||
        (ret = mbedtls_mpi_mul_mpi(s1, u3, t)) != 0 || (ret = mbedtls_mpi_mod_mpi(s1, s1, &grp->N)) != 0 ||
        (ret = mbedtls_mpi_mod_mpi(t, t, &grp->N)) != 0) {
      return ret;
    }
    // Continuing the example with k = 6 and r = 4: r * (3 + 2) mod 19 = 1, so t = 5 and s1 = 3 * 5
    // = 15. If either were zero, a new round would start.
    if (mbedtls_mpi_cmp_int(s1, 0) != 0 && mbedtls_mpi_cmp_int(t, 0) != 0) return 0;
  }
}

int tuvk_sm2_sign_server(mbedtls_ecp_group* grp, mbedtls_mpi* s, const mbedtls_mpi* q1, const mbedtls_mpi* q2,
                         const mbedtls_mpi* q3, const mbedtls_mpi* q4, const mbedtls_mpi* q5) {
  if (grp == nullptr || s == nullptr || q1 == nullptr || q2 == nullptr || q3 == nullptr || q4 == nullptr ||
      q5 == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  if (grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  Mpi product, other;
  int ret;
  // s = q2 + q4 * q3 - q1 * q5 mod n. In the example 15 + 4 * 5 - 4 * 16 = -29, which is 9 mod 19,
  // the same as 7 * (6 - 4 * 10) mod 19. The difference can be negative until the final reduction.
  if ((ret = mbedtls_mpi_mul_mpi(&product.v, q4, q3)) != 0 || (ret = mbedtls_mpi_add_mpi(s, q2, &product.v)) != 0 ||
      (ret = mbedtls_mpi_mul_mpi(&other.v, q1, q5)) != 0 || (ret = mbedtls_mpi_sub_mpi(s, s, &other.v)) != 0 ||
      (ret = mbedtls_mpi_mod_mpi(s, s, &grp->N)) != 0) {
    return ret;
  }
  return 0;
}
