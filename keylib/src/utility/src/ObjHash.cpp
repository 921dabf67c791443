/*
 * Wraps the mbedTLS and SM3 digest contexts behind one interface. A digest runs from init through
 * hashUpdate calls to hashFinal, which finishes into a stack buffer and lets deliver move the
 * bytes to the caller's buffer. The mbedTLS constructors only prepare the context, so init must
 * come before the first update there; the SM3 constructor already starts a plain digest.
 */
#include "ObjHash.h"

#include "SecureWipe.h"
#include "SoftSM.h"

// Does not call init, so the digest continues from the current state: data given to earlier
// hashUpdate calls counts towards the result.
void CObjHashBase::hash(ByteArray data, ByteArrayBuffer& out) {
  hashUpdate(data);
  hashFinal(out);
}

// Replaces the old content of out instead of adding to it, then wipes the source, so digest must
// be the caller's own writable copy.
void CObjHashBase::deliver(ByteArrayBuffer& out, unsigned char* digest, unsigned size) {
  out.clear();
  out.append(digest, size);
  secureWipe(digest, size);
}

// ---- MD5 ---------------------------------------------------------------------------------

CObjMd5::CObjMd5() { mbedtls_md5_init(&ctx_); }
CObjMd5::~CObjMd5() { mbedtls_md5_free(&ctx_); }
void CObjMd5::init(void*, unsigned char*, unsigned) { mbedtls_md5_starts_ret(&ctx_); }
void CObjMd5::hashUpdate(ByteArray data) { mbedtls_md5_update_ret(&ctx_, data.data(), data.length()); }
void CObjMd5::hashFinal(ByteArrayBuffer& out) {
  unsigned char digest[16];
  mbedtls_md5_finish_ret(&ctx_, digest);
  deliver(out, digest, sizeof digest);
}

// ---- SHA-1 -------------------------------------------------------------------------------

CObjSha1::CObjSha1() { mbedtls_sha1_init(&ctx_); }
CObjSha1::~CObjSha1() { mbedtls_sha1_free(&ctx_); }
void CObjSha1::init(void*, unsigned char*, unsigned) { mbedtls_sha1_starts_ret(&ctx_); }
void CObjSha1::hashUpdate(ByteArray data) { mbedtls_sha1_update_ret(&ctx_, data.data(), data.length()); }
void CObjSha1::hashFinal(ByteArrayBuffer& out) {
  unsigned char digest[20];
  mbedtls_sha1_finish_ret(&ctx_, digest);
  deliver(out, digest, sizeof digest);
}

// ---- SHA-256 -----------------------------------------------------------------------------

CObjSha256::CObjSha256() { mbedtls_sha256_init(&ctx_); }
CObjSha256::~CObjSha256() { mbedtls_sha256_free(&ctx_); }
// The 0 selects SHA-256; a 1 would start SHA-224 instead.
void CObjSha256::init(void*, unsigned char*, unsigned) { mbedtls_sha256_starts_ret(&ctx_, 0); }
void CObjSha256::hashUpdate(ByteArray data) { mbedtls_sha256_update_ret(&ctx_, data.data(), data.length()); }
void CObjSha256::hashFinal(ByteArrayBuffer& out) {
  unsigned char digest[32];
  mbedtls_sha256_finish_ret(&ctx_, digest);
  deliver(out, digest, sizeof digest);
}

// ---- SHA-384 / SHA-512 -------------------------------------------------------------------

CObjSha512Family::CObjSha512Family(bool is384) : is384_(is384) { mbedtls_sha512_init(&ctx_); }
CObjSha512Family::~CObjSha512Family() { mbedtls_sha512_free(&ctx_); }
// The variant is passed again at each start, so a restarted object keeps the one fixed at
// construction.
void CObjSha512Family::init(void*, unsigned char*, unsigned) { mbedtls_sha512_starts_ret(&ctx_, is384_ ? 1 : 0); }
void CObjSha512Family::hashUpdate(ByteArray data) { mbedtls_sha512_update_ret(&ctx_, data.data(), data.length()); }
void CObjSha512Family::hashFinal(ByteArrayBuffer& out) {
  // Sized for SHA-512, the longer variant; the finish call takes a 64-byte buffer for both.
  unsigned char digest[64];
  mbedtls_sha512_finish_ret(&ctx_, digest);
  // Hands out 48 bytes for SHA-384 and 64 for SHA-512, and wipes just that many.
  deliver(out, digest, static_cast<unsigned>(getDigestLen()));
  // For SHA-384 deliver leaves bytes 48 to 63 untouched, so the whole buffer is wiped here.
  secureWipe(digest, sizeof digest);
}

// ---- SM3 ---------------------------------------------------------------------------------

CObjSm3::CObjSm3() { SM3_HASH_INIT(&ctx_); }
// The context has no free call of its own here, and its state derives from the digested data, so
// it is wiped by hand.
CObjSm3::~CObjSm3() { secureWipe(&ctx_, sizeof ctx_); }

void CObjSm3::init(void* publicKey, unsigned char* id, unsigned idLength) {
  unsigned char z[32];
  // Z is used only when the ID, its length and the key are all given and SoftSM_GetZ returns 0;
  // otherwise the digest is plain SM3 of the message.
  const bool withZ = idLength != 0 && id != nullptr && publicKey != nullptr &&
                     SoftSM_GetZ(id, idLength, static_cast<Struct_ECCPUBLICKEYBLOB*>(publicKey), z) == 0;
  // Must precede the update with Z: it discards the state left by the constructor or an earlier
  // digest, and Z has to be the first input.
  SM3_HASH_INIT(&ctx_);
  if (withZ) {
    SM3_HASH_UPDATE(&ctx_, z, sizeof z);
    secureWipe(z, sizeof z);
  }
}

void CObjSm3::hashUpdate(ByteArray data) {
  // The cast only fits the parameter type of the SM3 function.
  SM3_HASH_UPDATE(&ctx_, const_cast<unsigned char*>(data.data()), data.length());
}

void CObjSm3::hashFinal(ByteArrayBuffer& out) {
  unsigned char digest[32];
  SM3_HASH_FINAL(digest, &ctx_);
  deliver(out, digest, sizeof digest);
}
