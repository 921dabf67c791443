// The SM3 key-derivation function of GM/T 0003 part 4.
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/sm3/sm3.h"
#include "sm2/sm2dsa.h"

// Stretches the input to *outlen bytes by hashing it with a big-endian counter that starts at 1,
// one SM3 digest per 32 bytes, and joining the digests. Returns out, or null for bad arguments;
// *outlen is read but not changed. The length check keeps the counter from wrapping and repeating
// a block.
void* SM2DH_SM3KDF(const void* in, size_t inlen, void* out, size_t* outlen) {
  if (outlen == nullptr || (out == nullptr && *outlen > 0) || (in == nullptr && inlen > 0)) {
    return nullptr;
  }
  // The counter is 32 bits wide.
  if (*outlen / OVISA_SM3_DIGEST_LENGTH >= UINT32_MAX) return nullptr;
  unsigned char* dst = static_cast<unsigned char*>(out);
  size_t left = *outlen;
  uint32_t counter = 1;
  unsigned char block[OVISA_SM3_DIGEST_LENGTH];
  while (left > 0) {
    const unsigned char ct[4] = {static_cast<unsigned char>(counter >> 24),
                                 static_cast<unsigned char>(counter >> 16),
                                 static_cast<unsigned char>(counter >> 8),
                                 static_cast<unsigned char>(counter)};
    ovisa_sm3_ctx ctx;
    ovisa_sm3_init(&ctx);
    ovisa_sm3_update(&ctx, in, inlen);
    ovisa_sm3_update(&ctx, ct, sizeof ct);
    ovisa_sm3_final(block, &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    // The last digest is cut to fit: for 48 bytes, counter 1 gives 32 and counter 2 the other 16.
    const size_t n = left < sizeof block ? left : sizeof block;
    std::memcpy(dst, block, n);
    dst += n;
    left -= n;
    ++counter;
  }
  OPENSSL_cleanse(block, sizeof block);
  return out;
}
