/*
 * Finds which digest a DigestInfo was made with by comparing its start with a table of known
 * prefixes, and hands back the bare hash and its code.
 */
#include "DigestInfo.h"

#include "DigestInfoPrefixes.h"
#include "HashCodes.h"

namespace p11 {

bool RemovePaddingOID(const ByteArray& data, ByteArray& hash, uint32_t& code) {
  struct Prefix {
    const unsigned char* bytes;
    unsigned length;
    uint32_t code;
  };
  const Prefix prefixes[] = {
      {MD5OID, sizeof(MD5OID), kHashMd5},          {SHA1OID, sizeof(SHA1OID), kHashSha1},
      {SHA256OID, sizeof(SHA256OID), kHashSha256}, {SHA384OID, sizeof(SHA384OID), kHashSha384},
      {SHA512OID, sizeof(SHA512OID), kHashSha512},
  };
  for (const Prefix& prefix : prefixes) {
    if (data.length() < prefix.length || !data.startsWith(ByteArray(prefix.bytes, prefix.length))) continue;
    hash = data.sub(prefix.length);
    code = prefix.code;
    return true;
  }
  // Without a match, hash and code keep what the caller had in them.
  return false;
}

}  // namespace p11
