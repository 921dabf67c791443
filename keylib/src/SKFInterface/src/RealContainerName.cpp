/*
 * Builds and recognises the names of the key's own containers. Recognition is looser than
 * building, as the suffix may stand anywhere after the serial.
 */
#include "RealContainerName.h"

namespace skf {

namespace {

const char kRsaSuffix[] = "_RSA";
const char kSm2Suffix[] = "_SM2";

bool holds(const ByteArray& name, const char* suffix, unsigned from) {
  return name.indexOf(ByteArray(suffix), from) != ByteArray::npos;
}

}  // namespace

bool isRealConName(const ByteArray& serial, int kind, const ByteArray& name) {
  unsigned from = 0;
  if (!serial.isEmpty()) {
    if (!name.startsWith(serial)) return false;
    // The search starts behind the serial, so a suffix text inside the serial itself does not
    // count: with serial "A_RSA", the name "A_RSA_SM2" is SM2 only.
    from = serial.length();
  }
  switch (kind) {
    case kRsaRealContainer:
      return holds(name, kRsaSuffix, from);
    case kSm2RealContainer:
      return holds(name, kSm2Suffix, from);
    default:
      return holds(name, kRsaSuffix, from) || holds(name, kSm2Suffix, from);
  }
}

ByteArray RealContainerName(const ByteArray& serial, bool sm2) { return serial + (sm2 ? kSm2Suffix : kRsaSuffix); }

}  // namespace skf
