/*
 * Encrypts a short message with SM2 in software and spreads the ciphertext over the fields of an
 * ECCCIPHERBLOB. The public key is rebuilt as a curve point and checked, the encryption goes into
 * a local buffer, and only a complete success is copied to the caller's blob.
 */
#include "EccCipherBlob.h"

#include <cstring>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include "SecureWipe.h"
#include "SkfRandom.h"
#include "Sm2.h"
#include "Sm2Group.h"

namespace {

constexpr unsigned kCoordinate = 32;
constexpr unsigned kMaxMessage = 32;
// XCoordinate, YCoordinate, HASH and CipherLen.
constexpr size_t kCipherBlobHead = 64 + 64 + 32 + 4;

}  // namespace

bool Sm2EncryptToCipherBlob(const ECCPUBLICKEYBLOB& publicKey, const unsigned char* message, unsigned length,
                            ECCCIPHERBLOB* cipher) {
  if (length == 0 || length > kMaxMessage) return false;
  mbedtls_ecp_group group;
  mbedtls_ecp_point point;
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_point_init(&point);
  // Sized for the longest message, so the length check above must come first.
  unsigned char c1c2c3[kMaxMessage + TUVK_SM2_CIPHER_OVERHEAD];
  size_t cipherLength = sizeof c1c2c3;
  const unsigned char* x = publicKey.XCoordinate + sizeof publicKey.XCoordinate - kCoordinate;
  const unsigned char* y = publicKey.YCoordinate + sizeof publicKey.YCoordinate - kCoordinate;
  // The chain stops at the first failure. Z = 1 makes the point affine, and the point must pass
  // the public key check before anything is encrypted to it.
  const bool done = tuvk_ecp_group_load(&group, TUVK_ECP_DP_GMSM2) == 0 &&
                    mbedtls_mpi_read_binary(&point.X, x, kCoordinate) == 0 &&
                    mbedtls_mpi_read_binary(&point.Y, y, kCoordinate) == 0 && mbedtls_mpi_lset(&point.Z, 1) == 0 &&
                    mbedtls_ecp_check_pubkey(&group, &point) == 0 &&
                    tuvk_sm2_encrypt(&group, message, length, c1c2c3, &cipherLength, &point, genRandom, nullptr) == 0;
  mbedtls_ecp_point_free(&point);
  mbedtls_ecp_group_free(&group);
  if (done) {
    std::memset(cipher, 0, kCipherBlobHead);
    std::memcpy(cipher->XCoordinate + sizeof cipher->XCoordinate - kCoordinate, c1c2c3 + 1, kCoordinate);
    std::memcpy(cipher->YCoordinate + sizeof cipher->YCoordinate - kCoordinate, c1c2c3 + 1 + kCoordinate, kCoordinate);
    // Byte 0 is the 04 prefix, x1 starts at 1, y1 at 33 and C2 at 65, with C3 right behind it. A
    // 16-byte message puts C3 at 81.
    std::memcpy(cipher->HASH, c1c2c3 + 65 + length, sizeof cipher->HASH);
    cipher->CipherLen = length;
    std::memcpy(cipher->Cipher, c1c2c3 + 65, length);
  }
  secureWipe(c1c2c3, sizeof c1c2c3);
  return done;
}
