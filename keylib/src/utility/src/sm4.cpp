/*
 * Encrypts and decrypts 16-byte SM4 blocks in ECB and CBC mode. Setting a key expands it into 32
 * round keys, and the decryption setter reverses their order, which lets one block routine serve
 * both directions. A context must therefore be keyed for the direction in which it is used. The
 * round function reads a table built at compile time from the S-box, while the key schedule uses
 * the S-box directly.
 */
#include "sm4.h"

#include <cstring>

#include "SecureWipe.h"

// Must stay constexpr, since makeRoundTable reads it during constant evaluation.
constexpr unsigned char SboxTable[256] = {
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

const uint32_t FK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

const uint32_t CK[32] = {
    0x00070E15, 0x1C232A31, 0x383F464D, 0x545B6269, 0x70777E85, 0x8C939AA1, 0xA8AFB6BD, 0xC4CBD2D9,
    0xE0E7EEF5, 0xFC030A11, 0x181F262D, 0x343B4249, 0x50575E65, 0x6C737A81, 0x888F969D, 0xA4ABB2B9,
    0xC0C7CED5, 0xDCE3EAF1, 0xF8FF060D, 0x141B2229, 0x30373E45, 0x4C535A61, 0x686F767D, 0x848B9299,
    0xA0A7AEB5, 0xBCC3CAD1, 0xD8DFE6ED, 0xF4FB0209, 0x10171E25, 0x2C333A41, 0x484F565D, 0x646B7279};

namespace {

// Valid for n from 1 to 31; with 0 the right shift by 32 would be undefined.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void storeBE(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t sbox(uint32_t a) {
  return (uint32_t(SboxTable[(a >> 24) & 0xFF]) << 24) | (uint32_t(SboxTable[(a >> 16) & 0xFF]) << 16) |
         (uint32_t(SboxTable[(a >> 8) & 0xFF]) << 8) | uint32_t(SboxTable[a & 0xFF]);
}

// T of the round function through one combined S-box/L table: L is linear
// and commutes with rotation, so T(a) is the XOR of the table entries of the
// four bytes, each rotated into place.
struct RoundTable {
  uint32_t value[256];
};
constexpr uint32_t crotl(uint32_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }
constexpr RoundTable makeRoundTable() {
  RoundTable t{};
  for (unsigned v = 0; v < 256; ++v) {
    // Entries are built for the top byte of a word; roundT rotates them right by 8, 16 or 24 for
    // the lower bytes. A byte v in bits 16 to 23 thus contributes value[v] rotated right by 8,
    // which equals L applied to its S-box output at that place.
    const uint32_t b = uint32_t(SboxTable[v]) << 24;
    t.value[v] = b ^ crotl(b, 2) ^ crotl(b, 10) ^ crotl(b, 18) ^ crotl(b, 24);
  }
  return t;
}
constexpr RoundTable kRoundTable = makeRoundTable();

inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t roundT(uint32_t a) {
  return kRoundTable.value[a >> 24] ^ rotr(kRoundTable.value[(a >> 16) & 0xFF], 8) ^
         rotr(kRoundTable.value[(a >> 8) & 0xFF], 16) ^ rotr(kRoundTable.value[a & 0xFF], 24);
}

// T' of the key schedule.
inline uint32_t keyT(uint32_t a) {
  const uint32_t b = sbox(a);
  return b ^ rotl(b, 13) ^ rotl(b, 23);
}

void expandKey(uint64_t roundKeys[32], const unsigned char key[16]) {
  // Four starting words plus one for each of the 32 rounds. Every round key is also an input to
  // the following ones, so the whole sequence is kept until the end and then wiped, as it reveals
  // the key.
  uint32_t k[36];
  for (int i = 0; i < 4; ++i) k[i] = loadBE(key + 4 * i) ^ FK[i];
  for (int i = 0; i < 32; ++i) {
    k[i + 4] = k[i] ^ keyT(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ CK[i]);
    roundKeys[i] = k[i + 4];
  }
  secureWipe(k, sizeof k);
}

// Loads the whole block before storing any of it, so in and out may be the same buffer.
void cryptBlock(const uint64_t roundKeys[32], const unsigned char in[16], unsigned char out[16]) {
  uint32_t x[4];
  for (int i = 0; i < 4; ++i) x[i] = loadBE(in + 4 * i);
  for (int i = 0; i < 32; ++i) {
    // Round keys sit in 64-bit slots but hold 32-bit values, so the cast loses nothing.
    const uint32_t next = x[0] ^ roundT(x[1] ^ x[2] ^ x[3] ^ static_cast<uint32_t>(roundKeys[i]));
    x[0] = x[1];
    x[1] = x[2];
    x[2] = x[3];
    x[3] = next;
  }
  // The last four words leave in reverse order. This makes the cipher its own inverse once the
  // round keys are reversed, which sm4_setkey_dec relies on.
  storeBE(x[3], out);
  storeBE(x[2], out + 4);
  storeBE(x[1], out + 8);
  storeBE(x[0], out + 12);
}

}  // namespace

void sm4_setkey_enc(SM4_CTX* ctx, unsigned char key[16]) {
  ctx->mode = 1;
  expandKey(ctx->roundKeys, key);
}

void sm4_setkey_dec(SM4_CTX* ctx, unsigned char key[16]) {
  ctx->mode = 1;
  expandKey(ctx->roundKeys, key);
  // Swaps pairs from the outside in, 0 with 31 up to 15 with 16. Going past 16 steps would swap
  // them back.
  for (int i = 0; i < 16; ++i) {
    const uint64_t t = ctx->roundKeys[i];
    ctx->roundKeys[i] = ctx->roundKeys[31 - i];
    ctx->roundKeys[31 - i] = t;
  }
}

void sm4_crypt_ecb(SM4_CTX* ctx, int /*mode*/, int length, unsigned char* input, unsigned char* output) {
  // The direction comes from the key schedule alone. Trailing bytes short of a full block are
  // neither processed nor reported, so for length 20 only the first 16 are written.
  for (; length >= 16; length -= 16, input += 16, output += 16) cryptBlock(ctx->roundKeys, input, output);
}

// Mode 1 encrypts and any other value decrypts; it selects only the chaining and must match the
// setter that keyed ctx. The caller's iv is overwritten with the last ciphertext block, so a
// following call continues the chain and a new message needs a fresh iv.
void sm4_crypt_cbc(SM4_CTX* ctx, int mode, int length, unsigned char iv[16], unsigned char* input,
                   unsigned char* output) {
  unsigned char block[16];
  for (; length >= 16; length -= 16, input += 16, output += 16) {
    if (mode == 1) {
      for (int i = 0; i < 16; ++i) block[i] = input[i] ^ iv[i];
      cryptBlock(ctx->roundKeys, block, output);
      std::memcpy(iv, output, 16);
    } else {
      unsigned char cipher[16];
      // Kept because writing output may overwrite input when both are one buffer, and this
      // ciphertext becomes the next iv.
      std::memcpy(cipher, input, 16);
      cryptBlock(ctx->roundKeys, cipher, block);
      for (int i = 0; i < 16; ++i) output[i] = block[i] ^ iv[i];
      std::memcpy(iv, cipher, 16);
    }
  }
  // After decryption block holds plaintext still XORed with the chaining value, after encryption
  // the last cipher input, so it is wiped.
  secureWipe(block, sizeof block);
}
