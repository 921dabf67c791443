#ifndef TUVK_SOFTSM_H
#define TUVK_SOFTSM_H

#include "EccPublicKeyBlob.h"

// Z = SM3(ENTL || ID || a || b || Gx || Gy || x || y) of the SM2 signing input,
// with x and y the last 32 bytes of the blob's coordinate fields. -1 when id
// or publicKey is null, else 0.
int SoftSM_GetZ(unsigned char* id, unsigned idLength, Struct_ECCPUBLICKEYBLOB* publicKey, unsigned char* z);

// Reverses length bytes in place, or into copy (after copying them there)
// when copy is given.
void R(unsigned char* bytes, int length, unsigned char* copy);

#endif
