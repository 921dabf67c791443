/*
 * Shared helpers for the SM2 code that turn hash bytes and random bytes into numbers sized to the
 * group order, and compare byte strings.
 */
#include "Sm2Internal.h"

#include <vector>

#include <mbedtls/platform_util.h>

namespace sm2detail {

size_t orderBytes(const mbedtls_ecp_group* grp) { return (grp->nbits + 7) / 8; }

int hashToMpi(const mbedtls_ecp_group* grp, mbedtls_mpi* e, const unsigned char* hash, size_t hashLength) {
  const size_t n = orderBytes(grp);
  const size_t used = hashLength < n ? hashLength : n;
  int ret = mbedtls_mpi_read_binary(e, hash, used);
  if (ret != 0) return ret;
  if (used * 8 > grp->nbits && (ret = mbedtls_mpi_shift_r(e, used * 8 - grp->nbits)) != 0) return ret;
  // The number has at most nbits bits, the same as N, so it is below 2N and one subtraction brings
  // it under N.
  if (mbedtls_mpi_cmp_mpi(e, &grp->N) >= 0) ret = mbedtls_mpi_sub_mpi(e, e, &grp->N);
  return ret;
}

// The result may still be 0 or at least N; a caller that needs a range must reduce or check it.
int drawScalar(const mbedtls_ecp_group* grp, mbedtls_mpi* k, tuvk_sm2_rng rng, void* rngContext) {
  const size_t n = orderBytes(grp);
  std::vector<unsigned char> bytes(n);
  int ret = rng(rngContext, bytes.data(), n);
  if (ret == 0) ret = mbedtls_mpi_read_binary(k, bytes.data(), n);
  if (ret == 0 && n * 8 > grp->nbits) ret = mbedtls_mpi_shift_r(k, n * 8 - grp->nbits);
  mbedtls_platform_zeroize(bytes.data(), n);
  return ret;
}

int differ(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff;
}

}  // namespace sm2detail
