#include "Sm2FastReduction.h"

#include <cstdint>

#include <mbedtls/ecp.h>

// The library's limbs are 64 bits on x86-64 and AArch64 and 32 bits
// elsewhere; the reduction works on 32-bit half-limbs either way.
namespace {

const size_t kWordsPerLimb = sizeof(mbedtls_mpi_uint) / sizeof(uint32_t);
const size_t kInputWords = 16;   // 512 bits
const size_t kResultWords = 9;   // 256 bits and a carry word

uint32_t wordAt(const mbedtls_mpi* N, size_t i) {
  const size_t limb = i / kWordsPerLimb;
  if (limb >= N->n) return 0;
  return static_cast<uint32_t>(N->p[limb] >> (32 * (i % kWordsPerLimb)));
}

// Splits acc into its low word and a floor-divided carry.
uint32_t takeWord(int64_t& acc) {
  const uint32_t low = static_cast<uint32_t>(acc);
  acc = (acc - static_cast<int64_t>(low)) / 4294967296LL;
  return low;
}

}  // namespace

int tuvk_ecp_mod_gmsm2(mbedtls_mpi* N) {
  if ((N->s < 0 && mbedtls_mpi_cmp_int(N, 0) != 0) || mbedtls_mpi_bitlen(N) > 32 * kInputWords) {
    return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  }
  int64_t A[kInputWords];
  for (size_t i = 0; i < kInputWords; ++i) A[i] = wordAt(N, i);

  // Each row is congruent modulo p to the input's share of that word
  // (2^256 = 2^224 + 2^96 - 2^64 + 1 mod p, and the higher powers reduce alike).
  uint32_t W[kResultWords];
  int64_t acc = 0;
  acc += A[0] + A[8] + A[9] + A[10] + A[11] + A[12] + 2 * (A[13] + A[14] + A[15]);
  W[0] = takeWord(acc);
  acc += A[1] + A[9] + A[10] + A[11] + A[12] + A[13] + 2 * (A[14] + A[15]);
  W[1] = takeWord(acc);
  acc += A[2] - A[8] - A[9] - A[13] - A[14];
  W[2] = takeWord(acc);
  acc += A[3] + A[8] + A[11] + A[12] + 2 * A[13] + A[14] + A[15];
  W[3] = takeWord(acc);
  acc += A[4] + A[9] + A[12] + A[13] + 2 * A[14] + A[15];
  W[4] = takeWord(acc);
  acc += A[5] + A[10] + A[13] + A[14] + 2 * A[15];
  W[5] = takeWord(acc);
  acc += A[6] + A[11] + A[14] + A[15];
  W[6] = takeWord(acc);
  acc += A[7] + A[8] + A[9] + A[10] + A[11] + 2 * (A[12] + A[13] + A[14]) + 3 * A[15];
  W[7] = takeWord(acc);
  const int64_t carry = acc;  // the value is W + carry * 2^256

  int sign = 1;
  if (carry >= 0) {
    W[8] = static_cast<uint32_t>(carry);
  } else {
    // Negative value: store |W + carry * 2^256| = (-carry) * 2^256 - W.
    sign = -1;
    uint32_t borrow = 0;
    for (size_t i = 0; i < 8; ++i) {
      const uint64_t diff = 0 - static_cast<uint64_t>(W[i]) - borrow;
      W[i] = static_cast<uint32_t>(diff);
      borrow = (W[i] != 0 || borrow) ? 1 : 0;
    }
    W[8] = static_cast<uint32_t>(-carry - borrow);
  }

  const size_t limbs = (kResultWords + kWordsPerLimb - 1) / kWordsPerLimb;
  const int grown = mbedtls_mpi_grow(N, limbs);
  if (grown != 0) return grown;
  for (size_t i = 0; i < N->n; ++i) N->p[i] = 0;
  for (size_t i = 0; i < kResultWords; ++i) {
    N->p[i / kWordsPerLimb] |= static_cast<mbedtls_mpi_uint>(W[i]) << (32 * (i % kWordsPerLimb));
  }
  N->s = sign;
  return 0;
}
