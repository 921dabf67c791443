#ifndef TUVK_ECCCIPHERBLOB_H
#define TUVK_ECCCIPHERBLOB_H

#include "skf.h"

// SM2 encryption (software) of length bytes under 04 || X || Y from the last
// 32 bytes of the blob's coordinates, the randomness from genRandom. The
// ciphertext C1 || C2 || C3 fills the zeroed blob: x1 and y1 right-aligned
// in the coordinates, C3 in HASH, CipherLen = length and C2 in Cipher, which
// must hold length bytes. At most 32 bytes; false on any failure.
bool Sm2EncryptToCipherBlob(const ECCPUBLICKEYBLOB& publicKey, const unsigned char* message, unsigned length,
                            ECCCIPHERBLOB* cipher);

#endif
