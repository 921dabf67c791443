#ifndef TUVK_DES_H
#define TUVK_DES_H

// The key library's table-driven DES block primitive (FIPS 46-3). A key
// schedule is 32 words: the 16 round keys, two packed words each, stored in
// the order the rounds use them, so one block function serves both
// directions.

enum DESDirection {
  DES_DIRECTION_ENCRYPT = 0x5555,  // round keys 1 to 16
  DES_DIRECTION_DECRYPT = 0xAAAA,  // round keys 16 to 1
};

// Builds the 32-word schedule of an 8-byte key (parity bits ignored).
void DES_MakeSchedule(unsigned* schedule, const unsigned char* key, DESDirection direction);
// One 8-byte block through the 16 rounds; in and out may be the same buffer.
void DES_Do1Block(unsigned* schedule, const unsigned char* in, unsigned char* out);

#endif
