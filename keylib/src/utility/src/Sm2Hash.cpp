/*
 * Builds the SM3-based values that SM2 needs. tuvk_sm2_get_z hashes an identity together with the
 * curve constants and the public key, and its 32-byte result goes into tuvk_sm2_get_e, which
 * hashes it in front of the message to give the value that is signed. tuvk_sm2_kdf stands apart
 * and stretches a shared input into a key stream. No state is kept between calls.
 */
#include <cstring>

#include <mbedtls/platform_util.h>

#include "Sm2.h"
#include "Sm2Internal.h"
#include "sm3.h"

const unsigned char TUVK_SM2_DEFAULT_ID[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                               '1', '2', '3', '4', '5', '6', '7', '8'};

namespace {

// The block for Z takes 2 + idLength + 6 * 32 bytes, so 1024 leaves room for an identity of up to
// 830 bytes.
const size_t kZAreaSize = 1024;
const size_t kCoordinateBytes = 32;

}  // namespace

int tuvk_sm2_get_z(mbedtls_ecp_group* grp, unsigned char* z, const unsigned char* id, size_t idLength,
                   const mbedtls_ecp_point* Q) {
  if (grp == nullptr || z == nullptr || Q == nullptr || (id == nullptr && idLength != 0)) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  // ENTL is the identity's bit length in two bytes; the block must also stay
  // inside the working area.
  if (idLength > TUVK_SM2_MAX_ID_LENGTH) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;

  unsigned char area[kZAreaSize];
  size_t used = 0;
  const size_t bits = idLength * 8;
  // High byte first: a 16-byte identity is 128 bits and gives 00 80.
  area[used++] = static_cast<unsigned char>(bits >> 8);
  area[used++] = static_cast<unsigned char>(bits);
  if (idLength != 0) std::memcpy(area + used, id, idLength);
  used += idLength;
  const mbedtls_mpi* parts[6] = {&grp->A, &grp->B, &grp->G.X, &grp->G.Y, &Q->X, &Q->Y};
  for (const mbedtls_mpi* part : parts) {
    // The write pads with leading zeros to 32 bytes, so a small coordinate keeps its fixed place;
    // a number too large for 32 bytes returns an error.
    const int ret = mbedtls_mpi_write_binary(part, area + used, kCoordinateBytes);
    if (ret != 0) return ret;
    used += kCoordinateBytes;
  }
  tuvk_sm3(area, used, z);
  mbedtls_platform_zeroize(area, used);
  return 0;
}

int tuvk_sm2_get_e(mbedtls_ecp_group* grp, unsigned char* e, const unsigned char* message, size_t messageLength,
                   const unsigned char* z) {
  (void)grp;
  if (e == nullptr || z == nullptr || (message == nullptr && messageLength != 0)) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  tuvk_sm3_context ctx;
  tuvk_sm3_init(&ctx);
  tuvk_sm3_starts(&ctx);
  tuvk_sm3_update(&ctx, z, 32);
  tuvk_sm3_update(&ctx, message, messageLength);
  tuvk_sm3_finish(&ctx, e);
  tuvk_sm3_free(&ctx);
  return 0;
}

int tuvk_sm2_kdf(const unsigned char* input, size_t inputLength, size_t bits, unsigned char* out) {
  // Whole bytes are produced and leftover bits are dropped: 12 bits give 1 byte, and fewer than 8
  // bits succeed without touching out.
  size_t remaining = bits / 8;
  if (remaining == 0) return 0;
  if (out == nullptr || (input == nullptr && inputLength != 0)) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  tuvk_sm3_context ctx;
  tuvk_sm3_init(&ctx);
  unsigned char block[32];
  // The counter starts at 1 and is hashed big-endian after the input. For 40 bytes, counter 1
  // supplies 32 and counter 2 the last 8.
  for (uint32_t counter = 1; remaining > 0; ++counter) {
    const unsigned char ct[4] = {static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
                                 static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    tuvk_sm3_starts(&ctx);
    tuvk_sm3_update(&ctx, input, inputLength);
    tuvk_sm3_update(&ctx, ct, sizeof(ct));
    tuvk_sm3_finish(&ctx, block);
    const size_t take = remaining < sizeof(block) ? remaining : sizeof(block);
    std::memcpy(out, block, take);
    out += take;
    remaining -= take;
  }
  mbedtls_platform_zeroize(block, sizeof(block));
  tuvk_sm3_free(&ctx);
  return 0;
}
