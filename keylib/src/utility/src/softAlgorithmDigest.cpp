// Digest helpers of softAlgorithm: MD5 and the SHA family over the crypto
// library, SM3 over the key library's own implementation.
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "SecureWipe.h"
#include "SoftSM3.h"
#include "softAlgorithm.h"

namespace {

// Shared tail of the buffer digests: capacity check, then clear and append.
int deliver(ByteArrayBuffer& out, unsigned char* digest, unsigned size) {
  // The test is against the full capacity, not the free room, because clear discards the old
  // contents. The digest is wiped on this path as well.
  if (out.capacity() < size) {
    secureWipe(digest, size);
    return -2;
  }
  out.clear();
  out.append(digest, size);
  secureWipe(digest, size);
  return 0;
}

}  // namespace

int CalcMd5(ByteArray& out, const ByteArray& in, unsigned count) {
  // Only the first count bytes are hashed. A count of 0 is accepted and gives the MD5 of the empty
  // message, whereas the other digests refuse empty input.
  if (in.length() < count) return -1;
  unsigned char digest[16];
  mbedtls_md5_ret(in.data(), count, digest);
  out.clear();
  out.append(digest, sizeof digest);
  return 0;
}

int CalcSha1(ByteArrayBuffer& out, const ByteArray& in) {
  if (in.isEmpty()) return -1;
  unsigned char digest[20];
  mbedtls_sha1_ret(in.data(), in.length(), digest);
  return deliver(out, digest, sizeof digest);
}

int CalcSha256(ByteArrayBuffer& out, const ByteArray& in) {
  if (in.isEmpty()) return -1;
  unsigned char digest[32];
  // The last argument 0 selects SHA-256; 1 would select SHA-224.
  mbedtls_sha256_ret(in.data(), in.length(), digest, 0);
  return deliver(out, digest, sizeof digest);
}

int CalcSha384(ByteArrayBuffer& out, const ByteArray& in) {
  if (in.isEmpty()) return -1;
  // The library's SHA-512 function declares a 64-byte output even in its SHA-384 mode, which the
  // final argument 1 selects. Only the first 48 bytes are delivered.
  unsigned char digest[64];
  mbedtls_sha512_ret(in.data(), in.length(), digest, 1);
  return deliver(out, digest, 48);
}

int CalcSha512(ByteArrayBuffer& out, const ByteArray& in) {
  if (in.isEmpty()) return -1;
  unsigned char digest[64];
  mbedtls_sha512_ret(in.data(), in.length(), digest, 0);
  return deliver(out, digest, sizeof digest);
}

int CalcSM3(ByteArrayBuffer& out, const ByteArray& in) {
  if (in.isEmpty()) return -1;
  _SM3_CTX ctx;
  SM3_HASH_INIT(&ctx);
  SM3_HASH_UPDATE(&ctx, const_cast<unsigned char*>(in.data()), in.length());
  unsigned char digest[32];
  SM3_HASH_FINAL(digest, &ctx);
  // The context still holds state derived from the message, so it is wiped once the digest is out.
  secureWipe(&ctx, sizeof ctx);
  return deliver(out, digest, sizeof digest);
}
