#include "CipherPadding.h"

namespace p11 {

void padding(const ByteArray& data, unsigned block, ByteArray& out) {
  const unsigned n = block - data.length() % block;
  out = data;
  out.append(ByteArray(static_cast<unsigned char>(n), n));
}

bool unPadding(const ByteArray& data, unsigned block, ByteArray& out) {
  const unsigned length = data.length();
  if (block == 0 || length == 0 || length % block != 0) return false;
  const unsigned n = data[length - 1];
  // Every padding byte is checked, a whole block of them too: anything less
  // would hand back data with stray bytes as if it were the plain text.
  if (n == 0 || n > block) return false;
  for (unsigned i = length - n; i < length; ++i) {
    if (data[i] != n) return false;
  }
  out = data.left(length - n);
  return true;
}

}  // namespace p11
