#ifndef TUVK_SM2INTERNAL_H
#define TUVK_SM2INTERNAL_H

// Helpers shared by the SM2 units; not part of the module's interface.

#include <cstddef>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include "Sm2.h"

namespace sm2detail {

struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
};

struct Point {
  mbedtls_ecp_point v;
  Point() { mbedtls_ecp_point_init(&v); }
  ~Point() { mbedtls_ecp_point_free(&v); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
};

// Tries before a drawing loop gives up with MBEDTLS_ERR_ECP_RANDOM_FAILED.
const int kMaxKeyPairs = 11;
const int kMaxRounds = 11;
const int kMaxScalarDraws = 30;

// Byte length of the group order.
size_t orderBytes(const mbedtls_ecp_group* grp);
// e from a hash: its leftmost bits up to the order's bit length, reduced once
// by n when not below it.
int hashToMpi(const mbedtls_ecp_group* grp, mbedtls_mpi* e, const unsigned char* hash, size_t hashLength);
// (orderBytes) random bytes read big-endian and shifted right to the order's
// bit length.
int drawScalar(const mbedtls_ecp_group* grp, mbedtls_mpi* k, tuvk_sm2_rng rng, void* rngContext);
// Constant-time comparison of n bytes: 0 when equal.
int differ(const unsigned char* a, const unsigned char* b, size_t n);

}  // namespace sm2detail

#endif
