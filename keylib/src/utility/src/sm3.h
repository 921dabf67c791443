#ifndef TUVK_SM3_H
#define TUVK_SM3_H

#include <cstddef>
#include <cstdint>

// SM3 (GB/T 32905) in the style of the crypto library's digests, for the SM2
// code on the elliptic-curve base: Z and e values, the key-derivation function
// and the C3 check value. It is independent of the SoftSM3 unit.
//
// The names carry the project's prefix: defining the library's own names here
// would interpose on the library's internal calls.

extern "C" {

typedef struct tuvk_sm3_context {
  uint32_t total[2];         // byte count, low word first
  uint32_t state[8];         // chaining words
  unsigned char buffer[64];  // partial block
} tuvk_sm3_context;

void tuvk_sm3_init(tuvk_sm3_context* ctx);
void tuvk_sm3_free(tuvk_sm3_context* ctx);
void tuvk_sm3_clone(tuvk_sm3_context* dst, const tuvk_sm3_context* src);
void tuvk_sm3_starts(tuvk_sm3_context* ctx);
void tuvk_sm3_process(tuvk_sm3_context* ctx, const unsigned char data[64]);
void tuvk_sm3_update(tuvk_sm3_context* ctx, const unsigned char* input, size_t length);
void tuvk_sm3_finish(tuvk_sm3_context* ctx, unsigned char output[32]);
void tuvk_sm3(const unsigned char* input, size_t length, unsigned char output[32]);

// Message-digest descriptor in the registry's shape. The library's registry
// in this generation keeps no function table, so the descriptor stands alone.
enum { TUVK_MD_SM3 = 10 };

typedef struct tuvk_md_info_t {
  int type;
  const char* name;
  int size;
  int block_size;
  void (*starts_func)(void* ctx);
  void (*update_func)(void* ctx, const unsigned char* input, size_t length);
  void (*finish_func)(void* ctx, unsigned char* output);
  void (*digest_func)(const unsigned char* input, size_t length, unsigned char* output);
  void* (*ctx_alloc_func)(void);
  void (*ctx_free_func)(void* ctx);
  void (*clone_func)(void* dst, const void* src);
  void (*process_func)(void* ctx, const unsigned char* block);
} tuvk_md_info_t;

extern const tuvk_md_info_t tuvk_sm3_info;

}  // extern "C"

#endif
