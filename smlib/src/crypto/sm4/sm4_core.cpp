// SM4 rounds with precomputed tables that merge the S-box and the linear
// transform L, and a four-block interleaved path for independent blocks.
#include <cstring>

#include "crypto/sm4/sm4.h"

namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

constexpr uint32_t kFk[4] = {0xA3B1BAC6u, 0x56AA3350u, 0x677D9197u, 0xB27022DCu};

constexpr uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }

// Data-path linear transform L of one S-box output placed in byte `shift`.
constexpr uint32_t l_data(uint32_t b) {
  return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}

struct Tables {
  uint32_t t[4][256];
};

constexpr Tables make_tables() {
  Tables tb{};
  for (int i = 0; i < 256; ++i) {
    const uint32_t v = l_data(kSbox[i]);  // byte in the lowest position
    tb.t[3][i] = v;
    tb.t[2][i] = rotl(v, 8);
    tb.t[1][i] = rotl(v, 16);
    tb.t[0][i] = rotl(v, 24);
  }
  return tb;
}
constexpr Tables kT = make_tables();

inline uint32_t t_data(uint32_t x) {
  return (kT.t[0][x >> 24] ^ kT.t[1][(x >> 16) & 0xff]) ^
         (kT.t[2][(x >> 8) & 0xff] ^ kT.t[3][x & 0xff]);
}

inline uint32_t tau(uint32_t x) {
  return (uint32_t(kSbox[x >> 24]) << 24) | (uint32_t(kSbox[(x >> 16) & 0xff]) << 16) |
         (uint32_t(kSbox[(x >> 8) & 0xff]) << 8) | uint32_t(kSbox[x & 0xff]);
}

inline uint32_t load_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

void schedule(const unsigned char* user_key, ovisa_sm4_key* key) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = load_be32(user_key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    uint32_t ck = 0;
    for (int j = 0; j < 4; ++j) ck = (ck << 8) | static_cast<uint32_t>(((4 * i + j) * 7) & 0xff);
    const uint32_t b = tau(k[1] ^ k[2] ^ k[3] ^ ck);
    const uint32_t rk = k[0] ^ b ^ rotl(b, 13) ^ rotl(b, 23);
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = rk;
    key->rk[i] = rk;
    key->rk[63 - i] = rk;
  }
}

// 32 rounds with the 32 round keys at rk.
inline void crypt_block(const unsigned char* in, unsigned char* out, const uint32_t* rk) {
  uint32_t x0 = load_be32(in), x1 = load_be32(in + 4), x2 = load_be32(in + 8),
           x3 = load_be32(in + 12);
  // The word made by the previous round comes last, so the other two and
  // the round key are combined while it is still being computed.
  for (int r = 0; r < 32; r += 4) {
    x0 ^= t_data((x1 ^ x2 ^ rk[r]) ^ x3);
    x1 ^= t_data((x2 ^ x3 ^ rk[r + 1]) ^ x0);
    x2 ^= t_data((x3 ^ x0 ^ rk[r + 2]) ^ x1);
    x3 ^= t_data((x0 ^ x1 ^ rk[r + 3]) ^ x2);
  }
  store_be32(out, x3);
  store_be32(out + 4, x2);
  store_be32(out + 8, x1);
  store_be32(out + 12, x0);
}

// Four independent blocks interleaved so their table loads overlap.
inline void crypt_4blocks(const unsigned char* in, unsigned char* out, const uint32_t* rk) {
  uint32_t x[4][4];
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 4; ++i) x[b][i] = load_be32(in + 16 * b + 4 * i);
  }
  for (int r = 0; r < 32; ++r) {
    const int i0 = r & 3;
    const uint32_t k = rk[r];
    for (int b = 0; b < 4; ++b) {
      x[b][i0] ^= t_data(x[b][(i0 + 1) & 3] ^ x[b][(i0 + 2) & 3] ^ x[b][(i0 + 3) & 3] ^ k);
    }
  }
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 4; ++i) store_be32(out + 16 * b + 4 * i, x[b][3 - i]);
  }
}

void crypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* rk) {
  while (blocks >= 4) {
    crypt_4blocks(in, out, rk);
    in += 64;
    out += 64;
    blocks -= 4;
  }
  while (blocks-- > 0) {
    crypt_block(in, out, rk);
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
  crypt_block(in, out, static_cast<const ovisa_sm4_key*>(key)->rk);
}

void ovisa_sm4_decrypt(const unsigned char in[16], unsigned char out[16], const void* key) {
  crypt_block(in, out, static_cast<const ovisa_sm4_key*>(key)->rk + 32);
}

void ovisa_sm4_encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                              const ovisa_sm4_key* key) {
  crypt_blocks(in, out, blocks, key->rk);
}

void ovisa_sm4_decrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                              const ovisa_sm4_key* key) {
  crypt_blocks(in, out, blocks, key->rk + 32);
}
