/*
 * Computes SM3 digests incrementally or in one call, and offers the same steps through a table of
 * untyped functions. A context must go through starts before update, since init only clears it.
 * Update counts the bytes, compresses full blocks and keeps the remainder in the buffer; finish
 * feeds the padding and length through update itself.
 */
#include "sm3.h"

#include <cstdlib>
#include <cstring>

#include "SecureWipe.h"
#include "Sm3Compress.h"
#include "WordBytes.h"

// 8 bytes of count, 32 of state and 64 of buffer, with no padding between them.
static_assert(sizeof(tuvk_sm3_context) == 104, "context layout");

namespace {

const unsigned char kPadding[64] = {0x80};

using tuvk_word::storeBE;

// Adapters for the descriptor's untyped function table.
void startsWrap(void* ctx) { tuvk_sm3_starts(static_cast<tuvk_sm3_context*>(ctx)); }
void updateWrap(void* ctx, const unsigned char* input, size_t length) {
  tuvk_sm3_update(static_cast<tuvk_sm3_context*>(ctx), input, length);
}
void finishWrap(void* ctx, unsigned char* output) { tuvk_sm3_finish(static_cast<tuvk_sm3_context*>(ctx), output); }
void* allocWrap() {
  auto* ctx = static_cast<tuvk_sm3_context*>(std::calloc(1, sizeof(tuvk_sm3_context)));
  return ctx;
}
// Null is harmless here: the wipe skips it and std::free accepts it.
void freeWrap(void* ctx) {
  tuvk_sm3_free(static_cast<tuvk_sm3_context*>(ctx));
  std::free(ctx);
}
void cloneWrap(void* dst, const void* src) {
  tuvk_sm3_clone(static_cast<tuvk_sm3_context*>(dst), static_cast<const tuvk_sm3_context*>(src));
}
void processWrap(void* ctx, const unsigned char* block) {
  tuvk_sm3_process(static_cast<tuvk_sm3_context*>(ctx), block);
}

}  // namespace

extern "C" {

// Initialisers are positional and must follow the field order of tuvk_md_info_t.
const tuvk_md_info_t tuvk_sm3_info = {TUVK_MD_SM3, "SM3",     32,         64,        startsWrap, updateWrap,
                                      finishWrap,  tuvk_sm3, allocWrap, freeWrap, cloneWrap,  processWrap};

void tuvk_sm3_init(tuvk_sm3_context* ctx) { std::memset(ctx, 0, sizeof *ctx); }

void tuvk_sm3_free(tuvk_sm3_context* ctx) {
  if (ctx == nullptr) return;
  secureWipe(ctx, sizeof *ctx);
}

void tuvk_sm3_clone(tuvk_sm3_context* dst, const tuvk_sm3_context* src) { *dst = *src; }

void tuvk_sm3_starts(tuvk_sm3_context* ctx) {
  ctx->total[0] = 0;
  ctx->total[1] = 0;
  ctx->state[0] = 0x7380166F;
  ctx->state[1] = 0x4914B2B9;
  ctx->state[2] = 0x172442D7;
  ctx->state[3] = 0xDA8A0600;
  ctx->state[4] = 0xA96F30BC;
  ctx->state[5] = 0x163138AA;
  ctx->state[6] = 0xE38DEE4D;
  ctx->state[7] = 0xB0FB0E4E;
}

void tuvk_sm3_process(tuvk_sm3_context* ctx, const unsigned char data[64]) { sm3Compress(ctx->state, data); }

void tuvk_sm3_update(tuvk_sm3_context* ctx, const unsigned char* input, size_t length) {
  if (length == 0) return;
  size_t left = ctx->total[0] & 0x3F;
  const size_t fill = 64 - left;

  ctx->total[0] += static_cast<uint32_t>(length);
  // A sum smaller than its addend has wrapped: 0xFFFFFFF0 plus 0x20 gives 0x10, so one is carried
  // into the high word.
  if (ctx->total[0] < static_cast<uint32_t>(length)) ctx->total[1]++;
  // Widened first, because shifting a 32-bit size_t by 32 would be undefined.
  ctx->total[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32);

  if (left != 0 && length >= fill) {
    std::memcpy(ctx->buffer + left, input, fill);
    tuvk_sm3_process(ctx, ctx->buffer);
    input += fill;
    length -= fill;
    left = 0;
  }
  while (length >= 64) {
    tuvk_sm3_process(ctx, input);
    input += 64;
    length -= 64;
  }
  // Fewer than 64 bytes remain in total, so they fit behind the left bytes already buffered.
  if (length > 0) std::memcpy(ctx->buffer + left, input, length);
}

void tuvk_sm3_finish(tuvk_sm3_context* ctx, unsigned char output[32]) {
  // The bit count is taken before padding, as the updates below also advance total.
  const uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
  const uint32_t low = ctx->total[0] << 3;
  unsigned char lengthBlock[8];
  storeBE(high, lengthBlock);
  storeBE(low, lengthBlock + 4);

  const uint32_t last = ctx->total[0] & 0x3F;
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. With last 3, 53 bytes are
  // added; with last 56 the length no longer fits, so 64 are added and a second block is used. The
  // count is 1 to 64, within kPadding.
  const uint32_t padn = last < 56 ? 56 - last : 120 - last;
  tuvk_sm3_update(ctx, kPadding, padn);
  tuvk_sm3_update(ctx, lengthBlock, 8);
  for (int i = 0; i < 8; ++i) storeBE(ctx->state[i], output + 4 * i);
}

void tuvk_sm3(const unsigned char* input, size_t length, unsigned char output[32]) {
  tuvk_sm3_context ctx;
  tuvk_sm3_init(&ctx);
  tuvk_sm3_starts(&ctx);
  tuvk_sm3_update(&ctx, input, length);
  tuvk_sm3_finish(&ctx, output);
  tuvk_sm3_free(&ctx);
}

}  // extern "C"
