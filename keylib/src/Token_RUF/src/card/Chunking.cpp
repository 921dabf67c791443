/*
 * Cuts lengths and buffers into pieces by plain arithmetic, without copying data or talking to the
 * key.
 */
#include "Chunking.h"

namespace {

void divide(int length, int size, int& blocks, int& rest) {
  blocks = length / size;
  // Below one whole block rest is 0, not length, so callers must handle blocks == 0 themselves.
  rest = blocks > 0 ? length % size : 0;
}

}  // namespace

void randomBlock(int length, int& blocks, int& rest) { divide(length, kReadChunk, blocks, rest); }
void writeFileBlock(int length, int& blocks, int& rest) { divide(length, kWriteChunk, blocks, rest); }

void dataBlock(const ByteArray& data, int& blocks, int& rest) {
  // Neither output is written here, so callers must initialise both.
  if (data.isEmpty()) return;
  divide(static_cast<int>(data.length()), kSymmetricChunk, blocks, rest);
}

bool tradeDataBlock(const ByteArray& data, std::vector<DataChunk>& chunks) {
  chunks.clear();
  const unsigned total = data.length();
  const unsigned size = total <= 102400 ? 256 : 150;
  unsigned offset = 0;
  while (offset < total) {
    unsigned length = size;
    const unsigned end = offset + size;
    // In 256-byte steps this happens at offset 65280, where the end would be 65536: the chunk
    // becomes 257 bytes and the next starts at 65537.
    if (end % 65536 == 0 && end % size == 0) length = size + 1;
    // Runs after the extension, so a total of exactly 65536 still ends with 256 bytes.
    if (length > total - offset) length = total - offset;
    // Chunks point into data, which must outlive them unchanged.
    chunks.push_back(DataChunk{data.data() + offset, length});
    offset += length;
  }
  return true;
}
