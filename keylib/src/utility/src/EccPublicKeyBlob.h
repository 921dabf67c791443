#ifndef TUVK_ECC_PUBLIC_KEY_BLOB_H
#define TUVK_ECC_PUBLIC_KEY_BLOB_H

#include <cstdint>

// The smart-key interface's ECC public key blob: the key's bit length and the
// two coordinates, each right-aligned in a 64-byte field. Any header of the
// interface that carries the same type tests TUVK_ECCPUBLICKEYBLOB_DEFINED.
#ifndef TUVK_ECCPUBLICKEYBLOB_DEFINED
#define TUVK_ECCPUBLICKEYBLOB_DEFINED
typedef struct Struct_ECCPUBLICKEYBLOB {
  uint32_t BitLen;
  unsigned char XCoordinate[64];
  unsigned char YCoordinate[64];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;
#endif

#endif
