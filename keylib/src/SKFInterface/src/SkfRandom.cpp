/*
 * Fills the output in pieces of at most 1024 bytes through one scratch buffer: 2500 bytes take
 * draws of 1024, 1024 and 452.
 */
#include "SkfRandom.h"

#include <algorithm>
#include <cstring>

#include "SecureWipe.h"
#include "softAlgorithm.h"

extern "C" int genRandom(void* /*context*/, unsigned char* out, size_t length) {
  if (length != 0 && out == nullptr) return -1;
  constexpr size_t kChunk = 1024;
  ByteArrayBuffer bytes(kChunk);
  for (size_t done = 0; done < length;) {
    const size_t chunk = std::min(kChunk, length - done);
    // A short draw also fails the call; pieces already copied stay in out.
    if (GenRandomByLength(static_cast<int>(chunk), bytes) != 0 || bytes.length() != chunk) return -1;
    std::memcpy(out + done, bytes.data(), chunk);
    done += chunk;
  }
  if (bytes.length() != 0) secureWipe(const_cast<unsigned char*>(bytes.data()), bytes.length());
  return 0;
}
