#ifndef TUVK_CHUNKING_H
#define TUVK_CHUNKING_H

#include <vector>

#include "ByteArray.h"

// How long data are cut into the chunks the key accepts: blocks = length /
// size; rest = length mod size when there is at least one whole block, else
// 0 (a length below the size is one chunk of that length).
void randomBlock(int length, int& blocks, int& rest);     // binary reads, 196
void writeFileBlock(int length, int& blocks, int& rest);  // binary writes, 256
void dataBlock(const ByteArray& data, int& blocks, int& rest);  // symmetric data, 240

const int kReadChunk = 196;
const int kWriteChunk = 256;
const int kRandomChunk = 16;
const int kSymmetricChunk = 240;

struct DataChunk {
  const unsigned char* data;
  unsigned length;
};

// Transaction data of a confirmed signature: chunks of 256 bytes (150 above
// 102400 bytes); a chunk that would end on a multiple of 65536 is one byte
// longer.
bool tradeDataBlock(const ByteArray& data, std::vector<DataChunk>& chunks);

#endif
