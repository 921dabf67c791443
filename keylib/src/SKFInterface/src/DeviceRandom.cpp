#include <cstring>

#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

// The most random bytes one request takes.
constexpr unsigned kRandomCapacity = 5119;

}  // namespace

ULONG CDeviceObj::genRandom(BYTE* out, ULONG length) const {
  if (!inner_.isValid()) return SAR_INVALIDHANDLEERR;
  ByteArrayBuffer random(kRandomCapacity);
  // A length of 0 or above the capacity fails in the token API.
  if (T_GetRandom(inner_, length, random) != UKEY_OK || random.length() != length) return SAR_FAIL;
  std::memcpy(out, random.data(), length);
  return SAR_OK;
}
