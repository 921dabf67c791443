#ifndef TUVK_P11_DIGESTINFO_H
#define TUVK_P11_DIGESTINFO_H

#include <cstdint>

#include "ByteArray.h"

namespace p11 {

// When data begins with the DigestInfo prefix of MD5, SHA-1, SHA-256,
// SHA-384 or SHA-512 (tried in that order): hash = the bytes after it, code
// = its hash code ('0'..'4'), true.
bool RemovePaddingOID(const ByteArray& data, ByteArray& hash, uint32_t& code);

}  // namespace p11

#endif
