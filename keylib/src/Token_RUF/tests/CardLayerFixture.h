#ifndef TUVK_TEST_CARDLAYERFIXTURE_H
#define TUVK_TEST_CARDLAYERFIXTURE_H

// Shared pieces of the card command layer tests: the connected key of the
// test rig and small conversions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardLayer.h"
#include "ConnectedKey.h"
#include "Hex.h"

namespace cardtest {

using testsupport::ToHex;

inline ByteArray bytes(const std::string& hexText) {
  const testsupport::Bytes b = testsupport::FromHex(hexText);
  return ByteArray(b.data(), static_cast<unsigned>(b.size()));
}

inline ByteArray reversed(ByteArray b) {
  b.reverse();
  return b;
}

inline ByteArray pattern(unsigned n, unsigned seed = 1) {
  ByteArray b;
  for (unsigned i = 0; i < n; ++i) b.append(static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF));
  return b;
}

inline bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Length of the data of a logged command with Lc (short or extended).
inline unsigned lcOf(const std::string& apduHex) {
  const unsigned first = static_cast<unsigned>(std::stoul(apduHex.substr(8, 2), nullptr, 16));
  if (first != 0 || apduHex.size() < 14) return first;
  return static_cast<unsigned>(std::stoul(apduHex.substr(10, 4), nullptr, 16));
}

using ::ConnectedKey;

}  // namespace cardtest

#endif
