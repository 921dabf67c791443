#ifndef TUVK_SM4_H
#define TUVK_SM4_H

#include <cstdint>

// The key library's own SM4 block cipher (GB/T 32907) with ECB and CBC.
// The direction comes from the key set-up: sm4_setkey_enc stores the round
// keys in encryption order, sm4_setkey_dec in reverse order.

typedef struct SM4_CTX {
  int mode;                 // set to 1 by both key set-ups; not consulted
  uint64_t roundKeys[32];   // each below 2^32
} SM4_CTX;

extern const unsigned char SboxTable[256];
extern const uint32_t FK[4];
extern const uint32_t CK[32];

void sm4_setkey_enc(SM4_CTX* ctx, unsigned char key[16]);
void sm4_setkey_dec(SM4_CTX* ctx, unsigned char key[16]);
// length must be a multiple of 16; mode is not used.
void sm4_crypt_ecb(SM4_CTX* ctx, int mode, int length, unsigned char* input, unsigned char* output);
// mode 1 encrypts, anything else decrypts (with a context from sm4_setkey_dec);
// iv is left at the last cipher block so that calls continue the chain.
// input and output may be the same buffer.
void sm4_crypt_cbc(SM4_CTX* ctx, int mode, int length, unsigned char iv[16], unsigned char* input,
                   unsigned char* output);

#endif
