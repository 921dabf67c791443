// SM4 key schedule and block functions.
#include "crypto/sm4/sm4.h"
#include "crypto/sm4/sm4_local.h"

using namespace ovisa_sm4;

namespace {

// Expands a 16-byte key into 32 round keys and runs 16-byte blocks through the SM4 rounds. One
// expansion serves both directions: the schedule stores the round keys forwards in rk[0..31] and
// backwards in rk[32..63]. SM4 decryption is encryption with the round keys reversed, so the
// decrypt functions just start at rk + 32. A key record must be filled by a set-key function
// before a block function reads it.
constexpr uint32_t kFk[4] = {0xA3B1BAC6u, 0x56AA3350u, 0x677D9197u, 0xB27022DCu};

inline uint32_t tau(uint32_t x) {
  return (uint32_t(kSbox[x >> 24]) << 24) | (uint32_t(kSbox[(x >> 16) & 0xff]) << 16) |
         (uint32_t(kSbox[(x >> 8) & 0xff]) << 8) | uint32_t(kSbox[x & 0xff]);
}

void schedule(const unsigned char* user_key, ovisa_sm4_key* key) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = load_be32(user_key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    uint32_t ck = 0;
    // Each byte of ck is (4i + j) * 7 mod 256. Round 0 gives 0x00070E15 and round 31 gives
    // 0x646B7279, whose first byte is 124 * 7 = 868, less 768, or 100.
    for (int j = 0; j < 4; ++j) ck = (ck << 8) | static_cast<uint32_t>(((4 * i + j) * 7) & 0xff);
    const uint32_t b = tau(k[1] ^ k[2] ^ k[3] ^ ck);
    const uint32_t rk = k[0] ^ b ^ rotl(b, 13) ^ rotl(b, 23);
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = rk;
    key->rk[i] = rk;
    // The mirrored copy puts round key 31 in rk[32] and round key 0 in rk[63].
    key->rk[63 - i] = rk;
  }
}

void crypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* rk) {
  while (blocks >= 4) {
    uint32_t x[4][4];
    // All four blocks are loaded before the first is stored, so out may equal in. Ten blocks take
    // two passes here and leave two for the loop below.
    for (int b = 0; b < 4; ++b) load_block(in + 16 * b, x[b]);
    crypt_words4(x, rk);
    for (int b = 0; b < 4; ++b) store_block(out + 16 * b, x[b]);
    in += 64;
    out += 64;
    blocks -= 4;
  }
  while (blocks-- > 0) {
    uint32_t x[4];
    load_block(in, x);
    crypt_words(x, rk);
    store_block(out, x);
    in += 16;
    out += 16;
  }
}

}  // namespace

const char ovisa_sm4_version[] = "SM4";

const char* ovisa_sm4_options() { return "sm4(partial)"; }

int ovisa_sm4_set_encrypt_key(const unsigned char* userKey, ovisa_sm4_key* key) {
  schedule(userKey, key);
  return 0;
}

int ovisa_sm4_set_decrypt_key(const unsigned char* userKey, ovisa_sm4_key* key) {
  schedule(userKey, key);
  return 0;
}

int ovisa_private_sm4_set_encrypt_key(const unsigned char* userKey, ovisa_sm4_key* key) {
  if (userKey == nullptr || key == nullptr) return -1;
  return ovisa_sm4_set_encrypt_key(userKey, key);
}

int ovisa_private_sm4_set_decrypt_key(const unsigned char* userKey, ovisa_sm4_key* key) {
  if (userKey == nullptr || key == nullptr) return -1;
  return ovisa_sm4_set_decrypt_key(userKey, key);
}

void ovisa_sm4_encrypt(const unsigned char in[16], unsigned char out[16], const void* key) {
  crypt_blocks(in, out, 1, static_cast<const ovisa_sm4_key*>(key)->rk);
}

void ovisa_sm4_decrypt(const unsigned char in[16], unsigned char out[16], const void* key) {
  crypt_blocks(in, out, 1, static_cast<const ovisa_sm4_key*>(key)->rk + 32);
}

void ovisa_sm4_encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                              const ovisa_sm4_key* key) {
  crypt_blocks(in, out, blocks, key->rk);
}

void ovisa_sm4_decrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                              const ovisa_sm4_key* key) {
  crypt_blocks(in, out, blocks, key->rk + 32);
}
