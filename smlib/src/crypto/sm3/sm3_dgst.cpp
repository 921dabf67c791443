// SM3 compression function and streaming interface.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crypto/sm3/sm3.h"
#include "crypto/word32.h"

namespace {

using ovisa_word32::load_be32;
using ovisa_word32::rotl;
using ovisa_word32::store_be32;

// Computes SM3 over a stream of bytes. Init loads the starting state, update gathers input into
// 64-byte blocks and passes them to compress_blocks, and final adds the padding and writes the
// digest; they must be called in that order on one context. The context carries the chaining
// state, the unfinished block and the byte count between calls. Two builds of the message schedule
// exist, one with SSE2 and one with plain words, and both feed the same round macro.
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
// Used by the plain-word schedule only; the SSE2 build uses p1_4, hence maybe_unused.
[[maybe_unused]] inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
inline uint32_t ff0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise majority: a result bit is 1 when at least two of the three input bits are 1.
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t gg0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise choice without a branch: where x has a 1 the bit comes from y, elsewhere from z.
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

// T_j rotated left by j mod 32, one constant per round.
constexpr uint32_t rotated_t(int j) {
  const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
  const unsigned n = static_cast<unsigned>(j % 32);
  // Rounds 0 and 32 have n == 0 and need the separate case, as t >> 32 on a 32-bit value is
  // undefined. Round 33 rotates by 1.
  return n == 0 ? t : (t << n) | (t >> (32 - n));
}
#define OVISA_T4(j) rotated_t(j), rotated_t(j + 1), rotated_t(j + 2), rotated_t(j + 3)
constexpr uint32_t kT[64] = {
    OVISA_T4(0),  OVISA_T4(4),  OVISA_T4(8),  OVISA_T4(12), OVISA_T4(16), OVISA_T4(20),
    OVISA_T4(24), OVISA_T4(28), OVISA_T4(32), OVISA_T4(36), OVISA_T4(40), OVISA_T4(44),
    OVISA_T4(48), OVISA_T4(52), OVISA_T4(56), OVISA_T4(60)};
#undef OVISA_T4

// One round; the caller rotates the roles of the eight words instead of
// moving them, so every round is straight-line code.
#define OVISA_SM3_ROUND(j, A, B, C, D, E, F, G, H, FF, GG, wj, wpj)   \
  do {                                                                \
    const uint32_t a12 = rotl(A, 12);                                 \
    const uint32_t ss1 = rotl(a12 + E + kT[j], 7);                    \
    const uint32_t ss2 = ss1 ^ a12;                                   \
    const uint32_t tt1 = FF(A, B, C) + D + ss2 + (wpj);               \
    const uint32_t tt2 = GG(E, F, G) + H + ss1 + (wj);                \
    B = rotl(B, 9);                                                   \
    F = rotl(F, 19);                                                  \
    D = tt1;                                                          \
    H = p0(tt2);                                                      \
  } while (0)

#if defined(__SSE2__)

// With SSE2 the message schedule is made four words at a time, one group
// ahead of the rounds that need it, so it runs beside the rounds instead of
// adding to their chain. The fourth new word depends on the first through
// W[i - 3]; P1 is linear over XOR, so that part is added afterwards.
inline __m128i rotl4(__m128i x, int n) {
  // SSE2 has no rotate instruction, so two shifts are combined; each of the four words rotates on
  // its own.
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}
inline __m128i p1_4(__m128i x) {
  return _mm_xor_si128(x, _mm_xor_si128(rotl4(x, 15), rotl4(x, 23)));
}
// Words k.. of the eight in lo:hi (k = 1, 2).
inline __m128i words_from(__m128i lo, __m128i hi, int k) {
  // With words 0..3 in lo and 4..7 in hi, k = 1 gives words 1..4 and any other k gives words 2..5.
  return k == 1 ? _mm_or_si128(_mm_srli_si128(lo, 4), _mm_slli_si128(hi, 12))
                : _mm_or_si128(_mm_srli_si128(lo, 8), _mm_slli_si128(hi, 8));
}
inline __m128i words_from3(__m128i lo, __m128i hi) {
  // Gives words 3..6 of the eight: the last of lo, then the first three of hi.
  return _mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4));
}
inline __m128i load_be_4words(const unsigned char* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Byte order is reversed in two steps: first the bytes in each 16-bit half, then the two halves
  // of each word. Bytes 01 02 03 04 become 02 01 04 03, then 04 03 02 01, which loads as
  // 0x01020304.
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  x = _mm_shufflelo_epi16(x, 0xB1);
  return _mm_shufflehi_epi16(x, 0xB1);
}

// W[i..i+3] from the sixteen words before them (v0 oldest); shifts the window.
#define OVISA_SM3_EXPAND4(i)                                                                   \
  do {                                                                                         \
    const __m128i t = _mm_xor_si128(                                                           \
        v0, _mm_xor_si128(words_from3(v1, v2), rotl4(_mm_srli_si128(v3, 4), 15)));             \
    __m128i r = _mm_xor_si128(                                                                 \
        p1_4(t), _mm_xor_si128(rotl4(words_from3(v0, v1), 7), words_from(v2, v3, 2)));         \
    r = _mm_xor_si128(r, p1_4(rotl4(_mm_slli_si128(r, 12), 15)));                             \
    _mm_store_si128(reinterpret_cast<__m128i*>(w + (i)), r);                                   \
    v0 = v1;                                                                                   \
    v1 = v2;                                                                                   \
    v2 = v3;                                                                                   \
    v3 = r;                                                                                    \
  } while (0)

// Rounds j..j+3 with the word roles shifting by one each time; the words for
// rounds j+16..j+19 are made first.
#define OVISA_SM3_ROUND4(j, FF, GG)                                                        \
  if ((j) + 16 < 68) OVISA_SM3_EXPAND4((j) + 16);                                          \
  OVISA_SM3_ROUND(j, a, b, c, d, e, f, g, h, FF, GG, w[j], w[j] ^ w[(j) + 4]);             \
  OVISA_SM3_ROUND(j + 1, d, a, b, c, h, e, f, g, FF, GG, w[(j) + 1], w[(j) + 1] ^ w[(j) + 5]); \
  OVISA_SM3_ROUND(j + 2, c, d, a, b, g, h, e, f, FF, GG, w[(j) + 2], w[(j) + 2] ^ w[(j) + 6]); \
  OVISA_SM3_ROUND(j + 3, b, c, d, a, f, g, h, e, FF, GG, w[(j) + 3], w[(j) + 3] ^ w[(j) + 7])

// Round 63 reads w[67], hence 68 words. The array must be 16-byte aligned for _mm_store_si128,
// while data may have any alignment. v0..v3 stay in scope as the sliding window that
// OVISA_SM3_EXPAND4 reads and shifts.
#define OVISA_SM3_LOAD_BLOCK()                                                \
  alignas(16) uint32_t w[68];                                                 \
  __m128i v0 = load_be_4words(data), v1 = load_be_4words(data + 16);          \
  __m128i v2 = load_be_4words(data + 32), v3 = load_be_4words(data + 48);     \
  _mm_store_si128(reinterpret_cast<__m128i*>(w), v0);                         \
  _mm_store_si128(reinterpret_cast<__m128i*>(w + 4), v1);                     \
  _mm_store_si128(reinterpret_cast<__m128i*>(w + 8), v2);                     \
  _mm_store_si128(reinterpret_cast<__m128i*>(w + 12), v3)

#else  // no SSE2

// The message schedule is a ring of 16 words kept in registers: W[i] takes
// the slot of W[i - 16] just before round i - 4 first needs it.
#define OVISA_SM3_EXPAND(i)                                                                 \
  w[(i) & 15] = p1(w[(i) & 15] ^ w[((i) - 9) & 15] ^ rotl(w[((i) - 3) & 15], 15)) ^          \
                rotl(w[((i) - 13) & 15], 7) ^ w[((i) - 6) & 15]

// Round j reads W[j] and W[j + 4], so the loaded 16 words suffice up to round 11. Round 12 first
// makes W[16] in slot 0, over W[0], which no later step reads. Expanding after the round instead
// would feed it a stale word.
#define OVISA_SM3_STEP(j, A, B, C, D, E, F, G, H, FF, GG)                                    \
  do {                                                                                      \
    if ((j) >= 12) OVISA_SM3_EXPAND((j) + 4);                                               \
    OVISA_SM3_ROUND(j, A, B, C, D, E, F, G, H, FF, GG, w[(j) & 15],                         \
                    w[(j) & 15] ^ w[((j) + 4) & 15]);                                       \
  } while (0)

// Rounds j..j+3 with the word roles shifting by one each time.
#define OVISA_SM3_ROUND4(j, FF, GG)                           \
  OVISA_SM3_STEP(j, a, b, c, d, e, f, g, h, FF, GG);          \
  OVISA_SM3_STEP(j + 1, d, a, b, c, h, e, f, g, FF, GG);      \
  OVISA_SM3_STEP(j + 2, c, d, a, b, g, h, e, f, FF, GG);      \
  OVISA_SM3_STEP(j + 3, b, c, d, a, f, g, h, e, FF, GG)

// The ring is filled once per block and then overwritten by OVISA_SM3_STEP.
#define OVISA_SM3_LOAD_BLOCK() \
  uint32_t w[16];              \
  for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i)

#endif

// Folds whole blocks into state in order, each starting from the result of the one before; zero
// blocks leave state unchanged.
void compress_blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
  while (blocks-- > 0) {
    OVISA_SM3_LOAD_BLOCK();
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each group of four rounds turns the word roles full circle, so a..h mean the same again at
    // the start of the next group. The macro expands to several statements and must not be the
    // body of an unbraced if or loop.
    OVISA_SM3_ROUND4(0, ff0, gg0);
    OVISA_SM3_ROUND4(4, ff0, gg0);
    OVISA_SM3_ROUND4(8, ff0, gg0);
    OVISA_SM3_ROUND4(12, ff0, gg0);
    // From round 16 on the majority and choice functions replace the plain XOR ones, at the same
    // round where kT changes its base constant.
    OVISA_SM3_ROUND4(16, ff1, gg1);
    OVISA_SM3_ROUND4(20, ff1, gg1);
    OVISA_SM3_ROUND4(24, ff1, gg1);
    OVISA_SM3_ROUND4(28, ff1, gg1);
    OVISA_SM3_ROUND4(32, ff1, gg1);
    OVISA_SM3_ROUND4(36, ff1, gg1);
    OVISA_SM3_ROUND4(40, ff1, gg1);
    OVISA_SM3_ROUND4(44, ff1, gg1);
    OVISA_SM3_ROUND4(48, ff1, gg1);
    // In the SSE2 build the group at 48 already made W[64..67], the last words needed, so the
    // expansion is skipped from here on.
    OVISA_SM3_ROUND4(52, ff1, gg1);
    OVISA_SM3_ROUND4(56, ff1, gg1);
    OVISA_SM3_ROUND4(60, ff1, gg1);
    // SM3 combines the old state with the round result by XOR, not by addition as SHA-256 does.
    state[0] ^= a; state[1] ^= b; state[2] ^= c; state[3] ^= d;
    state[4] ^= e; state[5] ^= f; state[6] ^= g; state[7] ^= h;
    data += OVISA_SM3_CBLOCK;
  }
}

#undef OVISA_SM3_ROUND4
#undef OVISA_SM3_LOAD_BLOCK
#undef OVISA_SM3_ROUND

}  // namespace

const char ovisa_sm3_version[] = "SM3";

int ovisa_sm3_init(ovisa_sm3_ctx* ctx) {
  static constexpr uint32_t kIv[8] = {0x7380166Fu, 0x4914B2B9u, 0x172442D7u, 0xDA8A0600u,
                                      0xA96F30BCu, 0x163138AAu, 0xE38DEE4Du, 0xB0FB0E4Eu};
  std::memcpy(ctx->state, kIv, sizeof kIv);
  std::memset(ctx->block, 0, sizeof ctx->block);
  ctx->num = 0;
  ctx->total = 0;
  return 1;
}

int ovisa_sm3_update(ovisa_sm3_ctx* ctx, const void* data, size_t len) {
  // Leaves before data is touched, so an empty update may pass a null pointer.
  if (len == 0) return 1;
  const auto* in = static_cast<const unsigned char*>(data);
  ctx->total += len;
  // Bytes left from earlier calls must be completed first to keep message order. With num = 60 and
  // len = 10, 4 bytes fill the block, it is compressed, and the other 6 end up at the start of
  // block with num = 6.
  if (ctx->num != 0) {
    const size_t take = len < OVISA_SM3_CBLOCK - ctx->num ? len : OVISA_SM3_CBLOCK - ctx->num;
    std::memcpy(ctx->block + ctx->num, in, take);
    ctx->num += take;
    in += take;
    len -= take;
    // The block is still short, so all input has been taken.
    if (ctx->num < OVISA_SM3_CBLOCK) return 1;
    compress_blocks(ctx->state, ctx->block, 1);
    ctx->num = 0;
  }
  const size_t blocks = len / OVISA_SM3_CBLOCK;
  if (blocks != 0) {
    // Full blocks are read straight from the caller's buffer without a copy.
    compress_blocks(ctx->state, in, blocks);
    in += blocks * OVISA_SM3_CBLOCK;
    len -= blocks * OVISA_SM3_CBLOCK;
  }
  if (len != 0) {
    // num is 0 here, so the tail of at most 63 bytes goes to the start of block. This keeps num
    // below 64 between calls.
    std::memcpy(ctx->block, in, len);
    ctx->num = len;
  }
  return 1;
}

int ovisa_sm3_final(unsigned char* md, ovisa_sm3_ctx* ctx) {
  const uint64_t bits = ctx->total << 3;
  size_t n = ctx->num;
  // Update leaves num at 63 or less, so there is room for this byte.
  ctx->block[n++] = 0x80;
  // The last 8 bytes are reserved for the length. A 55-byte message gives n = 56 and fits in one
  // block; a 56-byte one gives n = 57, so this block is zero-filled and compressed and the length
  // goes into another.
  if (n > OVISA_SM3_CBLOCK - 8) {
    std::memset(ctx->block + n, 0, OVISA_SM3_CBLOCK - n);
    compress_blocks(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, OVISA_SM3_CBLOCK - 8 - n);
  // The length is in bits, big-endian, high half first: a 3-byte message stores 0 here and 24 in
  // the next word.
  store_be32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
  store_be32(ctx->block + 60, static_cast<uint32_t>(bits));
  compress_blocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; ++i) store_be32(md + 4 * i, ctx->state[i]);
  // Only num is reset; state and total keep their final values, so a new message needs
  // ovisa_sm3_init first.
  ctx->num = 0;
  return 1;
}
