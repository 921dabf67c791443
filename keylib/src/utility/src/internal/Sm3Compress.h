#ifndef TUVK_SM3COMPRESS_H
#define TUVK_SM3COMPRESS_H

#include <cstdint>

// The SM3 compression function: one 64-byte block into the eight chaining
// words. Shared by both SM3 interfaces of the key library.
void sm3Compress(uint32_t state[8], const unsigned char* block);

#endif
