/*
 * Encrypts or decrypts single 8-byte blocks with DES, using lookup tables derived at compile time
 * from the standard's bit tables. DES_MakeSchedule turns an 8-byte key into 32 words, two per
 * round, and must fill them before DES_Do1Block runs. The block routine is the same for both
 * directions; the order of the round keys in the schedule decides which one it performs. Nothing
 * is kept between calls apart from the caller's schedule.
 */
#include "des.h"

#include <array>
#include <cstdint>

namespace {

// ---- FIPS 46-3 tables (bit 1 is the most significant bit) -------------------------------

constexpr unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits. Bits 8, 16 and so on up to 64 do not occur, so the parity bit of
// each key byte has no effect.
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so after sixteen rounds both key halves are back where they started.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of sixteen values, stored row after row.
constexpr unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, 1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5, 6,  11},
};

// out bit k (1..outWidth, most significant first) = in bit table[k-1] of an
// inWidth-bit value.
constexpr uint64_t permute(uint64_t in, unsigned inWidth, const unsigned char* table, unsigned outWidth) {
  // Table entries count from 1 at the top bit, hence the subtraction from inWidth. For kIP, entry
  // 0 is 58, so input shift 64 - 58 = 6 supplies the top output bit.
  uint64_t out = 0;
  for (unsigned k = 0; k < outWidth; ++k) {
    const uint64_t bit = (in >> (inWidth - table[k])) & 1;
    out |= bit << (outWidth - 1 - k);
  }
  return out;
}

// ---- Combined lookup tables, computed once by the compiler ------------------------------

// A 64-bit permutation as eight byte-indexed tables: the permuted block is the
// XOR of one entry per input byte.
using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

// A permutation moves each bit independently, so the bytes can be permuted apart and combined
// later. Byte 0 is the most significant one and is shifted by 56.
constexpr ByteTables makeByteTables(const unsigned char* table) {
  ByteTables t{};
  for (unsigned byte = 0; byte < 8; ++byte)
    for (unsigned v = 0; v < 256; ++v) t[byte][v] = permute(uint64_t(v) << (56 - 8 * byte), 64, table, 64);
  return t;
}

// The array sits in a struct because a function cannot return a plain array.
struct FinalPermutation {
  unsigned char bits[64];
};
constexpr FinalPermutation inverseOfIP() {
  FinalPermutation fp{};
  // kIP[0] is 58, so bits[57] becomes 1: output bit 58 of the inverse comes from input bit 1.
  for (unsigned k = 0; k < 64; ++k) fp.bits[kIP[k] - 1] = static_cast<unsigned char>(k + 1);
  return fp;
}
constexpr FinalPermutation kFP = inverseOfIP();

// S-box i followed by P: the 32-bit contribution of a 6-bit input.
using SPTables = std::array<std::array<uint32_t, 64>, 8>;
constexpr SPTables makeSP() {
  SPTables sp{};
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned v = 0; v < 64; ++v) {
      // The outer two bits of v choose the row and the middle four the column. For v = 45 (binary
      // 101101) the row is 3 and the column 6, which in the first box gives 1.
      const unsigned row = ((v >> 4) & 2) | (v & 1);
      const unsigned col = (v >> 1) & 15;
      // Puts the four-bit result where the box's output belongs before P: box 0 in the top four
      // bits, box 7 in the lowest.
      const uint32_t s = uint32_t(kS[i][row * 16 + col]) << (28 - 4 * i);
      sp[i][v] = static_cast<uint32_t>(permute(s, 32, kP, 32));
    }
  return sp;
}

constexpr ByteTables kIPTables = makeByteTables(kIP);
constexpr ByteTables kFPTables = makeByteTables(kFP.bits);
constexpr SPTables kSP = makeSP();

inline uint64_t applyTables(const ByteTables& t, uint64_t x) {
  uint64_t out = 0;
  for (unsigned byte = 0; byte < 8; ++byte) out ^= t[byte][(x >> (56 - 8 * byte)) & 0xFF];
  return out;
}

// Shifting a 32-bit value by 32 is undefined, so n = 0 is handled apart.
inline uint32_t rotr(uint32_t x, unsigned n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// The round function: expansion E as rotations of R, key mixing and the
// combined S/P lookup. Round key word 0 holds the 6-bit groups 0, 2, 4, 6 and
// word 1 the groups 1, 3, 5, 7, one per byte.
inline uint32_t feistel(uint32_t r, uint32_t k0, uint32_t k1) {
  // Each rotation brings one six-bit group of E to the low end. Rotating by 27 leaves bits 32, 1,
  // 2, 3, 4, 5 there; each later group starts four bits on, so the amount drops by 4 and wraps to
  // 31 for the last. The mask after the XOR removes the neighbouring bits of both r and the key
  // word.
  return kSP[0][(rotr(r, 27) ^ (k0 >> 24)) & 63] ^ kSP[1][(rotr(r, 23) ^ (k1 >> 24)) & 63] ^
         kSP[2][(rotr(r, 19) ^ (k0 >> 16)) & 63] ^ kSP[3][(rotr(r, 15) ^ (k1 >> 16)) & 63] ^
         kSP[4][(rotr(r, 11) ^ (k0 >> 8)) & 63] ^ kSP[5][(rotr(r, 7) ^ (k1 >> 8)) & 63] ^
         kSP[6][(rotr(r, 3) ^ k0) & 63] ^ kSP[7][(rotr(r, 31) ^ k1) & 63];
}

// Reads big-endian, so the top bit of p[0] becomes bit 1 of the tables on any host.
inline uint64_t load64(const unsigned char* p) {
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | p[i];
  return x;
}
inline void store64(uint64_t x, unsigned char* p) {
  for (int i = 7; i >= 0; --i, x >>= 8) p[i] = static_cast<unsigned char>(x);
}

// Rotates within 28 bits; the mask drops what the left shift pushes above them. n must lie between
// 1 and 27, and kShifts holds only 1 and 2.
inline uint32_t rotl28(uint32_t x, unsigned n) { return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFF; }

}  // namespace

// schedule must have room for 32 words and key must hold 8 bytes.
void DES_MakeSchedule(unsigned* schedule, const unsigned char* key, DESDirection direction) {
  const uint64_t cd = permute(load64(key), 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (unsigned round = 0; round < 16; ++round) {
    // The rotations accumulate: c and d carry over from round to round, so the rounds must be
    // computed in this order even for decryption.
    c = rotl28(c, kShifts[round]);
    d = rotl28(d, kShifts[round]);
    const uint64_t k = permute((uint64_t(c) << 28) | d, 56, kPC2, 48);
    uint32_t groups[8];
    // Splits the 48-bit round key into eight groups from the top: group 0 is shifted by 42, group
    // 7 by 0.
    for (unsigned i = 0; i < 8; ++i) groups[i] = static_cast<uint32_t>(k >> (42 - 6 * i)) & 63;
    // Decryption applies the round keys backwards, so the key of round 0 goes to slot 15, words 30
    // and 31.
    const unsigned slot = direction == DES_DIRECTION_DECRYPT ? 15 - round : round;
    // This packing must match the shifts in feistel, which takes even groups from the first word
    // and odd groups from the second.
    schedule[2 * slot] = (groups[0] << 24) | (groups[2] << 16) | (groups[4] << 8) | groups[6];
    schedule[2 * slot + 1] = (groups[1] << 24) | (groups[3] << 16) | (groups[5] << 8) | groups[7];
  }
}

// The input is loaded completely before out is written, so in and out may be the same buffer.
void DES_Do1Block(unsigned* schedule, const unsigned char* in, unsigned char* out) {
  const uint64_t x = applyTables(kIPTables, load64(in));
  uint32_t l = static_cast<uint32_t>(x >> 32);
  uint32_t r = static_cast<uint32_t>(x);
  for (unsigned round = 0; round < 16; ++round) {
    // The new right half needs the old l and r, so it is held in next until l has been replaced.
    const uint32_t next = l ^ feistel(r, schedule[2 * round], schedule[2 * round + 1]);
    l = r;
    r = next;
  }
  // The halves go in as r, then l, which undoes the swap of the last round. Without it, running
  // the same routine with reversed keys would not restore the block.
  store64(applyTables(kFPTables, (uint64_t(r) << 32) | l), out);
}
