// SM3 hash (GM/T 0004): streaming context, one-shot function and the two EVP
// digest descriptors built on it.
#ifndef OVISA_CRYPTO_SM3_SM3_H
#define OVISA_CRYPTO_SM3_SM3_H

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

constexpr size_t OVISA_SM3_DIGEST_LENGTH = 32;
constexpr size_t OVISA_SM3_CBLOCK = 64;

struct ovisa_sm3_ctx {
  uint32_t state[8];
  unsigned char block[OVISA_SM3_CBLOCK];
  size_t num;          // bytes waiting in block
  uint64_t total;      // message bytes absorbed so far
};

// All return 1.
int ovisa_sm3_init(ovisa_sm3_ctx* ctx);
int ovisa_sm3_update(ovisa_sm3_ctx* ctx, const void* data, size_t len);
int ovisa_sm3_final(unsigned char* md, ovisa_sm3_ctx* ctx);

// One-shot SM3. A null md writes to a static area of the library and returns
// its address (not safe for concurrent use); otherwise returns md.
unsigned char* ovisa_sm3(const unsigned char* d, size_t n, unsigned char* md);

extern const char ovisa_sm3_version[];  // "SM3"

// EVP digest descriptors (legacy EVP_MD objects usable with EVP_Digest*):
// plain SM3 (1067) and the digest SM2 signing names, sm2dsa-with-SM3 (1072),
// which is also plain SM3 (the caller feeds Z first). Created once, never freed.
const EVP_MD* ovisa_evp_sm3();
const EVP_MD* ovisa_evp_sm2dsa();

#endif  // OVISA_CRYPTO_SM3_SM3_H
