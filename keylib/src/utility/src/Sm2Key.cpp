/*
 * Manages SM2 key pairs: set-up, release, generation and copying. Curves are loaded through the
 * tuvk_ecp group functions, and key pairs must be initialised before they are generated or copied
 * into.
 */
#include "Sm2.h"

void tuvk_sm2_init(mbedtls_ecp_keypair* key) {
  if (key != nullptr) mbedtls_ecp_keypair_init(key);
}

void tuvk_sm2_free(mbedtls_ecp_keypair* key) {
  if (key != nullptr) mbedtls_ecp_keypair_free(key);
}

int tuvk_sm2_genkey(mbedtls_ecp_keypair* key, tuvk_sm2_rng rng, void* rngContext) {
  if (key == nullptr || rng == nullptr) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  int ret = tuvk_ecp_group_load(&key->grp, TUVK_ECP_DP_GMSM2);
  // Generation multiplies the group's base point, so the curve has to be loaded first.
  if (ret == 0) ret = mbedtls_ecp_gen_keypair(&key->grp, &key->d, &key->Q, rng, rngContext);
  return ret;
}

int tuvk_sm2_from_keypair(mbedtls_ecp_keypair* out, const mbedtls_ecp_keypair* in) {
  if (out == nullptr || in == nullptr) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  // The library's group copy would reload identifier 13 as Curve448.
  int ret = tuvk_ecp_group_copy(&out->grp, &in->grp);
  if (ret == 0) ret = mbedtls_mpi_copy(&out->d, &in->d);
  if (ret == 0) ret = mbedtls_ecp_copy(&out->Q, &in->Q);
  if (ret != 0) {
    // A failed copy leaves out empty but initialised, never half filled.
    mbedtls_ecp_keypair_free(out);
    mbedtls_ecp_keypair_init(out);
  }
  return ret;
}
