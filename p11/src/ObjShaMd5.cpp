/*
 * Feeds the same data to an MD5 and a SHA-1 context and joins both results; init must run before
 * any data, also before hash().
 */
#include "ObjShaMd5.h"

CObjShaMd5::CObjShaMd5() {
  mbedtls_md5_init(&md5_);
  mbedtls_sha1_init(&sha1_);
}

CObjShaMd5::~CObjShaMd5() {
  mbedtls_md5_free(&md5_);
  mbedtls_sha1_free(&sha1_);
}

void CObjShaMd5::init(void*, unsigned char*, unsigned) {
  mbedtls_md5_starts_ret(&md5_);
  mbedtls_sha1_starts_ret(&sha1_);
}

void CObjShaMd5::hashUpdate(ByteArray data) {
  mbedtls_md5_update_ret(&md5_, data.data(), data.length());
  mbedtls_sha1_update_ret(&sha1_, data.data(), data.length());
}

void CObjShaMd5::hashFinal(ByteArrayBuffer& out) {
  unsigned char digest[36];
  mbedtls_md5_finish_ret(&md5_, digest);
  // MD5 fills bytes 0 to 15, SHA-1 the 20 bytes from 16, together 36.
  mbedtls_sha1_finish_ret(&sha1_, digest + 16);
  deliver(out, digest, sizeof digest);
}

void CObjShaMd5::hash(ByteArray data, ByteArrayBuffer& out) {
  hashUpdate(data);
  hashFinal(out);
}
