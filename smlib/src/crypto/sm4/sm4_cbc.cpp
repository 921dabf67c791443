// SM4 in CBC and in counter mode over whole blocks, on words held in
// registers between blocks.
#include <openssl/crypto.h>

#include "crypto/sm4/sm4.h"
#include "crypto/sm4/sm4_local.h"

using namespace ovisa_sm4;

void ovisa_sm4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                           const ovisa_sm4_key* key, unsigned char* ivec, int enc) {
  size_t blocks = length / OVISA_SM4_BLOCK_SIZE;
  uint32_t chain[4];
  load_block(ivec, chain);
  if (enc) {
    for (; blocks > 0; --blocks, in += 16, out += 16) {
      for (int i = 0; i < 4; ++i) chain[i] ^= load_be32(in + 4 * i);
      crypt_words(chain, key->rk);
      store_block(out, chain);
    }
    store_block(ivec, chain);
    return;
  }
  // Four blocks at a time; the ciphertext words are read before out (which
  // may be in) is written.
  const uint32_t* rk = key->rk + 32;
  while (blocks >= 4) {
    uint32_t c[4][4], x[4][4];
    for (int b = 0; b < 4; ++b) {
      load_block(in + 16 * b, c[b]);
      for (int i = 0; i < 4; ++i) x[b][i] = c[b][i];
    }
    crypt_words4(x, rk);
    for (int i = 0; i < 4; ++i) x[0][i] ^= chain[i];
    for (int b = 1; b < 4; ++b) {
      for (int i = 0; i < 4; ++i) x[b][i] ^= c[b - 1][i];
    }
    for (int b = 0; b < 4; ++b) store_block(out + 16 * b, x[b]);
    for (int i = 0; i < 4; ++i) chain[i] = c[3][i];
    OPENSSL_cleanse(x, sizeof x);
    in += 64;
    out += 64;
    blocks -= 4;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    uint32_t c[4], x[4];
    load_block(in, c);
    for (int i = 0; i < 4; ++i) x[i] = c[i];
    crypt_words(x, rk);
    for (int i = 0; i < 4; ++i) x[i] ^= chain[i];
    store_block(out, x);
    for (int i = 0; i < 4; ++i) chain[i] = c[i];
  }
  store_block(ivec, chain);
}

namespace {

// The 128-bit big-endian counter as two 64-bit halves.
struct Counter {
  uint64_t hi, lo;
  void words(uint32_t x[4]) const {
    x[0] = static_cast<uint32_t>(hi >> 32);
    x[1] = static_cast<uint32_t>(hi);
    x[2] = static_cast<uint32_t>(lo >> 32);
    x[3] = static_cast<uint32_t>(lo);
  }
  void next() {
    if (++lo == 0) ++hi;
  }
};

inline void xor_out(const unsigned char* in, unsigned char* out, const uint32_t ks[4]) {
  for (int i = 0; i < 4; ++i) store_be32(out + 4 * i, load_be32(in + 4 * i) ^ ks[i]);
}

}  // namespace

// The key stream is not wiped: together with the output it gives nothing
// beyond the input the caller holds anyway.
void ovisa_sm4_ctr128_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                             const ovisa_sm4_key* key, unsigned char ivec[16]) {
  Counter ctr{(uint64_t(load_be32(ivec)) << 32) | load_be32(ivec + 4),
              (uint64_t(load_be32(ivec + 8)) << 32) | load_be32(ivec + 12)};
  while (blocks >= 4) {
    uint32_t x[4][4];
    for (int b = 0; b < 4; ++b) {
      ctr.words(x[b]);
      ctr.next();
    }
    crypt_words4(x, key->rk);
    for (int b = 0; b < 4; ++b) xor_out(in + 16 * b, out + 16 * b, x[b]);
    in += 64;
    out += 64;
    blocks -= 4;
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    uint32_t x[4];
    ctr.words(x);
    ctr.next();
    crypt_words(x, key->rk);
    xor_out(in, out, x);
  }
  uint32_t next[4];
  ctr.words(next);
  store_block(ivec, next);
}
