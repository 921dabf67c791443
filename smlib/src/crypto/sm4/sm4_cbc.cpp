// SM4 in CBC and in counter mode over whole blocks.
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/sm4/sm4.h"

namespace {

constexpr size_t kBatch = 8;  // blocks handled per interleaved call

inline void xor_block(unsigned char* out, const unsigned char* a, const unsigned char* b) {
  for (size_t i = 0; i < OVISA_SM4_BLOCK_SIZE; ++i) out[i] = a[i] ^ b[i];
}

inline void increment_be128(unsigned char counter[16]) {
  for (int i = 15; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

}  // namespace

void ovisa_sm4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                           const ovisa_sm4_key* key, unsigned char* ivec, int enc) {
  size_t blocks = length / OVISA_SM4_BLOCK_SIZE;
  if (enc) {
    unsigned char chain[OVISA_SM4_BLOCK_SIZE];
    std::memcpy(chain, ivec, sizeof chain);
    for (; blocks > 0; --blocks, in += 16, out += 16) {
      xor_block(chain, chain, in);
      ovisa_sm4_encrypt(chain, chain, key);
      std::memcpy(out, chain, 16);
    }
    std::memcpy(ivec, chain, sizeof chain);
    return;
  }
  // Decrypt a batch at a time; the ciphertext of the batch is kept because
  // out may overlap in.
  unsigned char saved[kBatch * OVISA_SM4_BLOCK_SIZE];
  unsigned char plain[kBatch * OVISA_SM4_BLOCK_SIZE];
  size_t used = 0;
  while (blocks > 0) {
    const size_t n = blocks < kBatch ? blocks : kBatch;
    std::memcpy(saved, in, n * 16);
    ovisa_sm4_decrypt_blocks(saved, plain, n, key);
    xor_block(out, plain, ivec);
    for (size_t i = 1; i < n; ++i) xor_block(out + 16 * i, plain + 16 * i, saved + 16 * (i - 1));
    std::memcpy(ivec, saved + 16 * (n - 1), 16);
    if (n * 16 > used) used = n * 16;
    in += n * 16;
    out += n * 16;
    blocks -= n;
  }
  OPENSSL_cleanse(plain, used);
}

// The key stream is not wiped: together with the output it gives nothing
// beyond the input the caller holds anyway.
void ovisa_sm4_ctr128_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                             const ovisa_sm4_key* key, unsigned char ivec[16]) {
  unsigned char stream[kBatch * OVISA_SM4_BLOCK_SIZE];
  while (blocks > 0) {
    const size_t n = blocks < kBatch ? blocks : kBatch;
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(stream + 16 * i, ivec, 16);
      increment_be128(ivec);
    }
    ovisa_sm4_encrypt_blocks(stream, stream, n, key);
    for (size_t i = 0; i < n * 16; ++i) out[i] = in[i] ^ stream[i];
    in += n * 16;
    out += n * 16;
    blocks -= n;
  }
}
