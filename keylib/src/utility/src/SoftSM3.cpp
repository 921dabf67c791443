/*
 * Implements the SM3 hash over a caller-owned context and derives the two SM2 pre-hash values from
 * it. Input is gathered into 64-byte blocks, and sm3Compress mixes each full block into eight
 * chaining words; finishing pads the rest, adds the bit length and writes the words out
 * big-endian. A context goes through SM3_HASH_INIT, any number of updates, then SM3_HASH_FINAL.
 * SM2_Get_Z and SM2_Get_E run that whole sequence on a local context and wipe it.
 */
#include "SoftSM3.h"

#include <cstring>

#include "SecureWipe.h"
#include "Sm3Compress.h"
#include "WordBytes.h"

const unsigned char SM2_A[32] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
const unsigned char SM2_B[32] = {
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
const unsigned char xG[32] = {
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
const unsigned char yG[32] = {
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

namespace {

const uint32_t kInitialValue[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                   0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

using tuvk_word::loadBE;
using tuvk_word::rotl;
using tuvk_word::storeBE;

// The round constants T(j) rotated left by j, as the rounds use them.
struct RotatedT {
  uint32_t value[64];
};
// Being constexpr, the table is filled at compile time and the rounds just index it.
constexpr RotatedT makeRotatedT() {
  RotatedT t{};
  for (unsigned j = 0; j < 64; ++j) {
    const uint32_t base = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    // Rotating by j repeats every 32 steps, so j = 33 rotates by 1. The zero case is kept apart
    // because a 32-bit word must not be shifted right by 32.
    const unsigned n = j % 32;
    t.value[j] = n == 0 ? base : (base << n) | (base >> (32 - n));
  }
  return t;
}
constexpr RotatedT kRotatedTable = makeRotatedT();
constexpr const uint32_t* kRotatedT = kRotatedTable.value;

inline uint32_t P0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

// One round: A..H are renamed by the caller after each round, so only D, H
// and the rotated B and F are written.
inline void roundLow(uint32_t A, uint32_t& B, uint32_t C, uint32_t& D, uint32_t E, uint32_t& F, uint32_t G,
                     uint32_t& H, const uint32_t* W, const uint32_t* W1, unsigned j) {
  const uint32_t A12 = rotl(A, 12);
  const uint32_t SS1 = rotl(A12 + E + kRotatedT[j], 7);
  const uint32_t SS2 = SS1 ^ A12;
  // D receives the next A and H the next E. Both use the old B and F, so those two are rotated
  // afterwards.
  D = (A ^ B ^ C) + D + SS2 + W1[j];
  H = P0((E ^ F ^ G) + H + SS1 + W[j]);
  B = rotl(B, 9);
  F = rotl(F, 19);
}

// Rounds 16 to 63 differ from roundLow in the mixing functions: a majority of A, B, C, and a
// choice between F and G by the bits of E.
inline void roundHigh(uint32_t A, uint32_t& B, uint32_t C, uint32_t& D, uint32_t E, uint32_t& F, uint32_t G,
                      uint32_t& H, const uint32_t* W, const uint32_t* W1, unsigned j) {
  const uint32_t A12 = rotl(A, 12);
  const uint32_t SS1 = rotl(A12 + E + kRotatedT[j], 7);
  const uint32_t SS2 = SS1 ^ A12;
  D = ((A & B) | (A & C) | (B & C)) + D + SS2 + W1[j];
  H = P0(((E & F) | (~E & G)) + H + SS1 + W[j]);
  B = rotl(B, 9);
  F = rotl(F, 19);
}

}  // namespace

// The compression function: one 64-byte block into the chaining words.
void sm3Compress(uint32_t state[8], const unsigned char* block) {
  // W1[63] needs W[67], hence 68 expanded words for 64 rounds.
  uint32_t W[68];
  uint32_t W1[64];
  for (int j = 0; j < 16; ++j) W[j] = loadBE(block + 4 * j);
  for (int j = 16; j < 68; ++j)
    W[j] = P1(W[j - 16] ^ W[j - 9] ^ rotl(W[j - 3], 15)) ^ rotl(W[j - 13], 7) ^ W[j - 6];
  for (int j = 0; j < 64; ++j) W1[j] = W[j] ^ W[j + 4];

  uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
  uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
  // Four rounds per step with the roles of the words renamed instead of moved.
  for (unsigned j = 0; j < 16; j += 4) {
    // The first call leaves the new A in D and the new E in H, so the next call passes D and H in
    // those places. After four calls every name is back in its own role, which is why j advances
    // by 4.
    roundLow(A, B, C, D, E, F, G, H, W, W1, j);
    roundLow(D, A, B, C, H, E, F, G, W, W1, j + 1);
    roundLow(C, D, A, B, G, H, E, F, W, W1, j + 2);
    roundLow(B, C, D, A, F, G, H, E, W, W1, j + 3);
  }
  for (unsigned j = 16; j < 64; j += 4) {
    roundHigh(A, B, C, D, E, F, G, H, W, W1, j);
    roundHigh(D, A, B, C, H, E, F, G, W, W1, j + 1);
    roundHigh(C, D, A, B, G, H, E, F, W, W1, j + 2);
    roundHigh(B, C, D, A, F, G, H, E, W, W1, j + 3);
  }
  // The old chaining words are folded in, so state must stay untouched until here.
  state[0] ^= A;
  state[1] ^= B;
  state[2] ^= C;
  state[3] ^= D;
  state[4] ^= E;
  state[5] ^= F;
  state[6] ^= G;
  state[7] ^= H;
}

void SM3_HASH_INIT(_SM3_CTX* ctx) {
  std::memset(ctx->data, 0, sizeof ctx->data);
  ctx->len = 0;
  ctx->count = 0;
  std::memcpy(ctx->state, kInitialValue, sizeof kInitialValue);
}

void SM3_HASH_UPDATE(_SM3_CTX* ctx, unsigned char* data, unsigned length) {
  if (length == 0) return;
  // A sum of exactly 64 goes on to be compressed, which keeps the waiting count at 0 to 63.
  if (ctx->len + length < 64) {
    std::memcpy(ctx->data + ctx->len, data, length);
    ctx->len += length;
    return;
  }
  // Example with 10 bytes waiting and 150 new ones: 54 complete the first block, 64 of the
  // remaining 96 are compressed directly, and 32 are stored.
  const unsigned fill = 64 - ctx->len;
  std::memcpy(ctx->data + ctx->len, data, fill);
  sm3Compress(ctx->state, ctx->data);
  ++ctx->count;
  data += fill;
  length -= fill;
  // Whole blocks straight from the caller's data.
  while (length >= 64) {
    sm3Compress(ctx->state, data);
    ++ctx->count;
    data += 64;
    length -= 64;
  }
  std::memcpy(ctx->data, data, length);
  ctx->len = length;
}

void SM3_HASH_FINAL(unsigned char* digest, _SM3_CTX* ctx) {
  unsigned char tail[128] = {0};
  std::memcpy(tail, ctx->data, ctx->len);
  tail[ctx->len] = 0x80;
  // The count is widened to 64 bits before multiplying so that long inputs do not wrap at 32 bits.
  const uint64_t bits = (static_cast<uint64_t>(ctx->count) * 64 + ctx->len) * 8;
  // The 0x80 byte and the 8-byte length need 9 bytes, so up to 55 waiting bytes fit one block and
  // 56 to 63 spill into a second. For a 3-byte message, the length 24 lands in bytes 56 to 63 of a
  // single block.
  const unsigned blocks = ctx->len <= 55 ? 1 : 2;
  unsigned char* lengthField = tail + blocks * 64 - 8;
  storeBE(static_cast<uint32_t>(bits >> 32), lengthField);
  storeBE(static_cast<uint32_t>(bits), lengthField + 4);
  for (unsigned i = 0; i < blocks; ++i) sm3Compress(ctx->state, tail + 64 * i);
  for (int i = 0; i < 8; ++i) storeBE(ctx->state[i], digest + 4 * i);
  // The tail held the last bytes of the input.
  secureWipe(tail, sizeof tail);
}

void SM3_HASH_GETSTATE(_SM3_CTX* ctx, unsigned char* state, unsigned char* pending, int* pendingLength,
                       long long* bitCount) {
  for (int i = 0; i < 8; ++i) storeBE(ctx->state[i], state + 4 * i);
  // pending needs room for up to 63 bytes. They are not included in the bit count, and the context
  // can still be updated afterwards.
  std::memcpy(pending, ctx->data, ctx->len);
  *pendingLength = static_cast<int>(ctx->len);
  *bitCount = static_cast<long long>(static_cast<uint64_t>(ctx->count) * 512);
}

int SM2_Get_Z(unsigned char* id, unsigned short idLength, unsigned char* x, unsigned char* y, unsigned char* z) {
  if (id == nullptr || x == nullptr || y == nullptr || z == nullptr) return -1;
  const unsigned bits = static_cast<unsigned>(idLength) * 8;
  unsigned char entl[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  _SM3_CTX ctx;
  SM3_HASH_INIT(&ctx);
  SM3_HASH_UPDATE(&ctx, entl, 2);
  SM3_HASH_UPDATE(&ctx, id, idLength);
  // The casts are needed because SM3_HASH_UPDATE takes a non-const pointer, though it just reads
  // the data. With a 16-byte ID the total is 210 bytes: three blocks and 18 bytes waiting.
  SM3_HASH_UPDATE(&ctx, const_cast<unsigned char*>(SM2_A), 32);
  SM3_HASH_UPDATE(&ctx, const_cast<unsigned char*>(SM2_B), 32);
  SM3_HASH_UPDATE(&ctx, const_cast<unsigned char*>(xG), 32);
  SM3_HASH_UPDATE(&ctx, const_cast<unsigned char*>(yG), 32);
  SM3_HASH_UPDATE(&ctx, x, 32);
  SM3_HASH_UPDATE(&ctx, y, 32);
  SM3_HASH_FINAL(z, &ctx);
  secureWipe(&ctx, sizeof ctx);
  return 0;
}

int SM2_Get_E(unsigned char* z, unsigned char* message, unsigned length, unsigned char* e) {
  if (z == nullptr || message == nullptr || e == nullptr) return -1;
  _SM3_CTX ctx;
  SM3_HASH_INIT(&ctx);
  SM3_HASH_UPDATE(&ctx, z, 32);
  // A zero length is allowed and gives the hash of z alone, but message must still be non-null.
  SM3_HASH_UPDATE(&ctx, message, length);
  SM3_HASH_FINAL(e, &ctx);
  secureWipe(&ctx, sizeof ctx);
  return 0;
}
