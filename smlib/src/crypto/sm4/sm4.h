// SM4 block cipher (GM/T 0002): key schedule and 16-byte block functions.
#ifndef OVISA_CRYPTO_SM4_SM4_H
#define OVISA_CRYPTO_SM4_SM4_H

#include <cstddef>
#include <cstdint>

constexpr size_t OVISA_SM4_BLOCK_SIZE = 16;
constexpr size_t OVISA_SM4_KEY_LENGTH = 16;

// The 32 encryption round keys followed by the same 32 in reverse order, so
// one schedule serves both directions.
struct ovisa_sm4_key {
  uint32_t rk[64];
};

// Both fill the whole schedule from a 16-byte key and return 0.
int ovisa_sm4_set_encrypt_key(const unsigned char* userKey, ovisa_sm4_key* key);
int ovisa_sm4_set_decrypt_key(const unsigned char* userKey, ovisa_sm4_key* key);
// The same, answering -1 to a null key or schedule.
int ovisa_private_sm4_set_encrypt_key(const unsigned char* userKey, ovisa_sm4_key* key);
int ovisa_private_sm4_set_decrypt_key(const unsigned char* userKey, ovisa_sm4_key* key);

// One block; in and out may be the same buffer. The signatures match
// OpenSSL's block128_f so the mode helpers of <openssl/modes.h> can drive them.
void ovisa_sm4_encrypt(const unsigned char in[16], unsigned char out[16], const void* key);
void ovisa_sm4_decrypt(const unsigned char in[16], unsigned char out[16], const void* key);

// Whole blocks, several at a time: encrypt (first half of the schedule) or
// decrypt (second half) `blocks` independent blocks.
void ovisa_sm4_encrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                              const ovisa_sm4_key* key);
void ovisa_sm4_decrypt_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                              const ovisa_sm4_key* key);

// CBC over whole blocks; a non-zero enc enciphers. ivec is updated for chaining.
void ovisa_sm4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                           const ovisa_sm4_key* key, unsigned char* ivec, int enc);

// CTR over whole blocks with a 128-bit big-endian counter; ivec is advanced.
void ovisa_sm4_ctr128_blocks(const unsigned char* in, unsigned char* out, size_t blocks,
                             const ovisa_sm4_key* key, unsigned char ivec[16]);

extern const char ovisa_sm4_version[];  // "SM4"
const char* ovisa_sm4_options();        // "sm4(partial)"

#endif  // OVISA_CRYPTO_SM4_SM4_H
