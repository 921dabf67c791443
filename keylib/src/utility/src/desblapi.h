#ifndef TUVK_DESBLAPI_H
#define TUVK_DESBLAPI_H

#include "des.h"

// A small context layer over the DES block primitive: single DES, three-key
// and two-key 3DES in ECB and CBC, the single-DES CBC-MAC and the two-key
// retail MAC. Successive calls on one context continue the CBC chain or the
// MAC, since the chaining value lives in the context. A context must not be
// shared between threads.

// Context types.
enum {
  DES_TYPE_ECB = 0,
  DES_TYPE_CBC = 1,
  DES_TYPE_EDE3_ECB = 2,  // three keys
  DES_TYPE_EDE3_CBC = 3,
  DES_TYPE_EDE2_ECB = 4,  // two keys, K3 = K1
  DES_TYPE_EDE2_CBC = 5,
  DES_TYPE_MAC = 6,  // CBC-MAC (ISO/IEC 9797-1 MAC algorithm 1); 7 is the same
  DES_TYPE_MAC_ALT = 7,
  DES_TYPE_RETAIL_MAC = 8,  // two-key retail MAC (MAC algorithm 3); 9 is the same
  DES_TYPE_RETAIL_MAC_ALT = 9,
};

struct DESContextStr;
// Processes length bytes (a multiple of 8) from in to out.
typedef void (*DESBlockFunction)(DESContextStr* context, unsigned char* out, const unsigned char* in,
                                 unsigned length);

struct DESContextStr {
  unsigned schedule1[32];
  unsigned schedule2[32];
  unsigned schedule3[32];
  unsigned char chain[8];  // the IV, then the running CBC or MAC value
  unsigned direction;      // DES_DIRECTION_ENCRYPT or DES_DIRECTION_DECRYPT
  DESBlockFunction blockFunction;
};

// 0, or -1 for a null context or key, an unknown type, or a chaining type
// without an IV. keyLength and reserved are not used: the key must hold the
// bytes the type needs (8, 16 or 24).
int DES_InitContext(DESContextStr* context, const unsigned char* key, unsigned keyLength, const unsigned char* iv,
                    int type, unsigned encrypt, unsigned reserved);
// A new context, or null when memory runs out or initialisation fails.
DESContextStr* DES_CreateContext(const unsigned char* key, const unsigned char* iv, int type, bool encrypt);
// Wipes and frees the context; null is ignored. The flag is not used.
void DES_DestroyContext(DESContextStr* context, bool freeIt);

// 0, or -1 when inLength is not a multiple of 8, the output cannot take the
// result (inLength bytes, 8 for the MAC types), the context is null or made
// for the other direction. *outLength (when given) receives the bytes written.
int DES_Encrypt(DESContextStr* context, unsigned char* out, unsigned* outLength, unsigned outCapacity,
                const unsigned char* in, unsigned inLength);
int DES_Decrypt(DESContextStr* context, unsigned char* out, unsigned* outLength, unsigned outCapacity,
                const unsigned char* in, unsigned inLength);

#endif
