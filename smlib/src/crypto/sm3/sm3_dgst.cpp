// SM3 compression function and streaming interface.
#include <cstring>

#include "crypto/sm3/sm3.h"

namespace {

inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t load_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
inline uint32_t ff0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t gg0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

// T_j rotated left by j mod 32, one constant per round.
constexpr uint32_t rotated_t(int j) {
  const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
  const unsigned n = static_cast<unsigned>(j % 32);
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

// The message schedule is a ring of 16 words kept in registers: W[i] takes
// the slot of W[i - 16] just before round i - 4 first needs it.
#define OVISA_SM3_EXPAND(i)                                                                 \
  w[(i) & 15] = p1(w[(i) & 15] ^ w[((i) - 9) & 15] ^ rotl(w[((i) - 3) & 15], 15)) ^          \
                rotl(w[((i) - 13) & 15], 7) ^ w[((i) - 6) & 15]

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

void compress_blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
  while (blocks-- > 0) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    OVISA_SM3_ROUND4(0, ff0, gg0);
    OVISA_SM3_ROUND4(4, ff0, gg0);
    OVISA_SM3_ROUND4(8, ff0, gg0);
    OVISA_SM3_ROUND4(12, ff0, gg0);
    OVISA_SM3_ROUND4(16, ff1, gg1);
    OVISA_SM3_ROUND4(20, ff1, gg1);
    OVISA_SM3_ROUND4(24, ff1, gg1);
    OVISA_SM3_ROUND4(28, ff1, gg1);
    OVISA_SM3_ROUND4(32, ff1, gg1);
    OVISA_SM3_ROUND4(36, ff1, gg1);
    OVISA_SM3_ROUND4(40, ff1, gg1);
    OVISA_SM3_ROUND4(44, ff1, gg1);
    OVISA_SM3_ROUND4(48, ff1, gg1);
    OVISA_SM3_ROUND4(52, ff1, gg1);
    OVISA_SM3_ROUND4(56, ff1, gg1);
    OVISA_SM3_ROUND4(60, ff1, gg1);
    state[0] ^= a; state[1] ^= b; state[2] ^= c; state[3] ^= d;
    state[4] ^= e; state[5] ^= f; state[6] ^= g; state[7] ^= h;
    data += OVISA_SM3_CBLOCK;
  }
}

#undef OVISA_SM3_ROUND4
#undef OVISA_SM3_STEP
#undef OVISA_SM3_EXPAND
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
  if (len == 0) return 1;
  const auto* in = static_cast<const unsigned char*>(data);
  ctx->total += len;
  if (ctx->num != 0) {
    const size_t take = len < OVISA_SM3_CBLOCK - ctx->num ? len : OVISA_SM3_CBLOCK - ctx->num;
    std::memcpy(ctx->block + ctx->num, in, take);
    ctx->num += take;
    in += take;
    len -= take;
    if (ctx->num < OVISA_SM3_CBLOCK) return 1;
    compress_blocks(ctx->state, ctx->block, 1);
    ctx->num = 0;
  }
  const size_t blocks = len / OVISA_SM3_CBLOCK;
  if (blocks != 0) {
    compress_blocks(ctx->state, in, blocks);
    in += blocks * OVISA_SM3_CBLOCK;
    len -= blocks * OVISA_SM3_CBLOCK;
  }
  if (len != 0) {
    std::memcpy(ctx->block, in, len);
    ctx->num = len;
  }
  return 1;
}

int ovisa_sm3_final(unsigned char* md, ovisa_sm3_ctx* ctx) {
  const uint64_t bits = ctx->total << 3;
  size_t n = ctx->num;
  ctx->block[n++] = 0x80;
  if (n > OVISA_SM3_CBLOCK - 8) {
    std::memset(ctx->block + n, 0, OVISA_SM3_CBLOCK - n);
    compress_blocks(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, OVISA_SM3_CBLOCK - 8 - n);
  store_be32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
  store_be32(ctx->block + 60, static_cast<uint32_t>(bits));
  compress_blocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; ++i) store_be32(md + 4 * i, ctx->state[i]);
  ctx->num = 0;
  return 1;
}
