#ifndef TUVK_SOFTSM3_H
#define TUVK_SOFTSM3_H

#include <cstdint>

// The key library's own SM3 digest (GB/T 32905) and the two SM2 pre-hash
// values built on it: Z = SM3(ENTL || ID || a || b || xG || yG || x || y) and
// e = SM3(Z || M). Contexts belong to the caller.

typedef struct _SM3_CTX {
  unsigned char data[64];  // bytes waiting for a full block
  uint32_t len;            // number of waiting bytes, 0..63
  uint32_t count;          // number of 64-byte blocks already compressed
  uint32_t state[8];       // chaining words A..H
} _SM3_CTX;

// Parameters of the recommended 256-bit SM2 curve, big-endian.
extern const unsigned char SM2_A[32];
extern const unsigned char SM2_B[32];
extern const unsigned char xG[32];
extern const unsigned char yG[32];

void SM3_HASH_INIT(_SM3_CTX* ctx);
void SM3_HASH_UPDATE(_SM3_CTX* ctx, unsigned char* data, unsigned length);
// Writes the 32-byte digest; the context must be initialised again afterwards.
void SM3_HASH_FINAL(unsigned char* digest, _SM3_CTX* ctx);
// Running state without finishing: 32 state bytes, the waiting bytes and their
// number, and the bits already compressed.
void SM3_HASH_GETSTATE(_SM3_CTX* ctx, unsigned char* state, unsigned char* pending, int* pendingLength,
                       long long* bitCount);

// z (32 bytes) from the user ID and the public key coordinates (32 bytes each).
// -1 when id, x, y or z is null, else 0.
int SM2_Get_Z(unsigned char* id, unsigned short idLength, unsigned char* x, unsigned char* y, unsigned char* z);
// e (32 bytes) = SM3(z || message). -1 when z, message or e is null, else 0.
int SM2_Get_E(unsigned char* z, unsigned char* message, unsigned length, unsigned char* e);

#endif
