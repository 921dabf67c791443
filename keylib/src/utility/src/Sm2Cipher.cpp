/*
 * Encrypts and decrypts messages with a key stream derived from a shared curve point, which the
 * sender computes as k * Q and the holder of d as d * C1; both agree because Q = d * G. The stream
 * is XORed over the message, and a hash over point and plaintext lets decryption detect a wrong
 * key or altered data. Encryption writes into the output while it works, and both directions set
 * the output length only on success.
 */
#include <cstring>

#include <mbedtls/platform_util.h>

#include "Sm2.h"
#include "Sm2Internal.h"
#include "sm3.h"

using sm2detail::Mpi;
using sm2detail::Point;

namespace {

const size_t kC1Bytes = 65;
const size_t kC3Bytes = 32;
const size_t kCoordinateBytes = 32;

// x2 || y2 of a point, 64 bytes.
int coordinates(const mbedtls_ecp_point* P, unsigned char* xy) {
  // Each coordinate is padded with leading zeros to 32 bytes, so a short one still fills its fixed
  // place in the hashes.
  int ret = mbedtls_mpi_write_binary(&P->X, xy, kCoordinateBytes);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&P->Y, xy + kCoordinateBytes, kCoordinateBytes);
  return ret;
}

// An empty key stream (empty message) is not "all zero".
bool allZero(const unsigned char* p, size_t n) {
  // Without this, encrypting an empty message would retry forever and decrypting one would fail.
  if (n == 0) return false;
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

// C3 = SM3(x2 || message || y2). The hash covers the plaintext, so decryption can compute it only
// after removing the key stream.
void checkValue(const unsigned char* xy, const unsigned char* message, size_t length, unsigned char* c3) {
  tuvk_sm3_context ctx;
  tuvk_sm3_init(&ctx);
  tuvk_sm3_starts(&ctx);
  tuvk_sm3_update(&ctx, xy, kCoordinateBytes);
  tuvk_sm3_update(&ctx, message, length);
  tuvk_sm3_update(&ctx, xy + kCoordinateBytes, kCoordinateBytes);
  tuvk_sm3_finish(&ctx, c3);
  tuvk_sm3_free(&ctx);
}

// One encryption attempt with a fresh k. *again is set when k gave an
// all-zero key stream.
int encryptOnce(mbedtls_ecp_group* grp, const unsigned char* message, size_t length, unsigned char* out,
                const mbedtls_ecp_point* Q, tuvk_sm2_rng rng, void* rngContext, bool* again) {
  Mpi k;
  Point c1, shared;
  int ret = 0;
  for (int draws = 0;; ++draws) {
    if (draws == sm2detail::kMaxScalarDraws) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    if ((ret = sm2detail::drawScalar(grp, &k.v, rng, rngContext)) != 0) return ret;
    // A k outside 1..N-1 is drawn again instead of being reduced, which would favour some values;
    // the draw limit keeps a bad generator from looping forever.
    if (mbedtls_mpi_cmp_int(&k.v, 1) >= 0 && mbedtls_mpi_cmp_mpi(&k.v, &grp->N) < 0) break;
  }
  size_t c1Length = 0;
  if ((ret = mbedtls_ecp_mul(grp, &c1.v, &k.v, &grp->G, rng, rngContext)) != 0 ||
      (ret = mbedtls_ecp_point_write_binary(grp, &c1.v, MBEDTLS_ECP_PF_UNCOMPRESSED, &c1Length, out, kC1Bytes)) != 0 ||
      (ret = mbedtls_ecp_mul(grp, &shared.v, &k.v, Q, rng, rngContext)) != 0) {
    return ret;
  }
  unsigned char xy[2 * kCoordinateBytes];
  if ((ret = coordinates(&shared.v, xy)) != 0) return ret;

  unsigned char* c2 = out + kC1Bytes;
  tuvk_sm2_kdf(xy, sizeof(xy), length * 8, c2);
  // XOR with an all-zero stream would put the plaintext itself into C2, so the caller starts over
  // with a new k. For a one-byte message that is to be expected about once in 256 tries.
  if (allZero(c2, length)) {
    *again = true;
  } else {
    // For 10 message bytes, C2 fills offsets 65 to 74 and C3 offsets 75 to 106.
    checkValue(xy, message, length, c2 + length);
    for (size_t i = 0; i < length; ++i) c2[i] ^= message[i];
  }
  mbedtls_platform_zeroize(xy, sizeof(xy));
  return 0;
}

}  // namespace

int tuvk_sm2_encrypt(mbedtls_ecp_group* grp, const unsigned char* message, size_t messageLength, unsigned char* out,
                     size_t* outLength, const mbedtls_ecp_point* Q, tuvk_sm2_rng rng, void* rngContext) {
  if (grp == nullptr || message == nullptr || out == nullptr || outLength == nullptr || Q == nullptr ||
      rng == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  // Keeps both the length plus 97 and the bit count length * 8 from wrapping.
  if (messageLength > static_cast<size_t>(-1) / 8 - TUVK_SM2_CIPHER_OVERHEAD ||
      *outLength < messageLength + TUVK_SM2_CIPHER_OVERHEAD) {
    return MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;
  }
  if (grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;

  for (;;) {
    bool again = false;
    const int ret = encryptOnce(grp, message, messageLength, out, Q, rng, rngContext, &again);
    if (ret != 0) return ret;
    if (!again) break;
  }
  *outLength = messageLength + TUVK_SM2_CIPHER_OVERHEAD;
  return 0;
}

int tuvk_sm2_decrypt(mbedtls_ecp_group* grp, const unsigned char* cipher, size_t cipherLength, unsigned char* out,
                     size_t* outLength, const mbedtls_mpi* d, tuvk_sm2_rng rng, void* rngContext) {
  if (grp == nullptr || cipher == nullptr || out == nullptr || outLength == nullptr || d == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  // Checked before the subtraction, which would wrap otherwise; exactly 97 bytes means an empty
  // message.
  if (cipherLength < TUVK_SM2_CIPHER_OVERHEAD || grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  const size_t length = cipherLength - TUVK_SM2_CIPHER_OVERHEAD;
  if (*outLength < length) return MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;
  if (cipher[0] != 0x04) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;  // uncompressed C1 only

  Point c1, shared;
  int ret;
  if ((ret = mbedtls_ecp_point_read_binary(grp, &c1.v, cipher, kC1Bytes)) != 0 ||
      (ret = mbedtls_ecp_mul(grp, &shared.v, d, &c1.v, rng, rngContext)) != 0) {
    return ret;
  }
  unsigned char xy[2 * kCoordinateBytes];
  if ((ret = coordinates(&shared.v, xy)) != 0) return ret;

  // The key stream is laid into out first and C2 is XORed over it, so out must not overlap the
  // ciphertext, which would be overwritten before it is read.
  tuvk_sm2_kdf(xy, sizeof(xy), length * 8, out);
  if (allZero(out, length)) {
    ret = MBEDTLS_ERR_ECP_VERIFY_FAILED;
  } else {
    const unsigned char* c2 = cipher + kC1Bytes;
    for (size_t i = 0; i < length; ++i) out[i] ^= c2[i];
    unsigned char u[kC3Bytes];
    checkValue(xy, out, length, u);
    if (sm2detail::differ(u, cipher + cipherLength - kC3Bytes, kC3Bytes) != 0) {
      ret = MBEDTLS_ERR_ECP_VERIFY_FAILED;
    } else {
      *outLength = length;
    }
  }
  mbedtls_platform_zeroize(xy, sizeof(xy));
  // A plaintext that failed its check is never handed out.
  if (ret != 0) mbedtls_platform_zeroize(out, length);
  return ret;
}
