// One-shot SM3.
#include <openssl/crypto.h>

#include "crypto/sm3/sm3.h"

// Runs init, update and final on a stack context, then wipes it, since it holds message bytes and
// state.
unsigned char* ovisa_sm3(const unsigned char* d, size_t n, unsigned char* md) {
  static unsigned char static_md[OVISA_SM3_DIGEST_LENGTH];
  if (md == nullptr) md = static_md;
  ovisa_sm3_ctx ctx;
  ovisa_sm3_init(&ctx);
  ovisa_sm3_update(&ctx, d, n);
  ovisa_sm3_final(md, &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return md;
}
