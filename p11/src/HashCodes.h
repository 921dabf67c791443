#ifndef TUVK_P11_HASHCODES_H
#define TUVK_P11_HASHCODES_H

#include <cstdint>

namespace p11 {

// Digest selections of the signing, verification and digest operations.
// '0'..'4' are also the token's hash types for a signature.
enum HashCode : uint32_t {
  kHashMd5 = '0',
  kHashSha1 = '1',
  kHashSha256 = '2',
  kHashSha384 = '3',
  kHashSha512 = '4',
  kHashMd5Sha1 = '7',      // MD5 followed by SHA-1
  kHashDigestInfo = '8',   // the caller passes a DigestInfo
};

}  // namespace p11

#endif
