#include "KeyRandom.h"

#include <cstring>

#include "ByteArray.h"
#include "softAlgorithm.h"

bool keyRandomBytes(unsigned char* out, unsigned n) {
  if (n == 0) return true;
  if (out == nullptr || n > 0x7FFFFFFFu) return false;
  ByteArrayBuffer drawn(n);
  // The generator answers 0 with an empty buffer when it could not fill it.
  if (GenRandomByLength(static_cast<int>(n), drawn) != 0 || drawn.length() != n) return false;
  std::memcpy(out, drawn.data(), n);
  return true;
}
