#ifndef TUVK_SM2FASTREDUCTION_H
#define TUVK_SM2FASTREDUCTION_H

#include <mbedtls/bignum.h>

// Fast reduction modulo the SM2 prime p = 2^256 - 2^224 - 2^96 + 2^64 - 1 for
// a non-negative N of at most 512 bits. N becomes a congruent value of at most
// 288 bits that may be negative; the group's modular step then brings it into
// [0, p). MBEDTLS_ERR_ECP_BAD_INPUT_DATA for a negative or longer N.
int tuvk_ecp_mod_gmsm2(mbedtls_mpi* N);

#endif
