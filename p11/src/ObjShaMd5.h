#ifndef TUVK_P11_OBJSHAMD5_H
#define TUVK_P11_OBJSHAMD5_H

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>

#include "ObjHash.h"

// MD5 followed by SHA-1 of the same data (36 bytes): what a PKCS#1 v1.5
// signature without a DigestInfo carries in the TLS 1.0 style.
class CObjShaMd5 : public CObjHashBase {
 public:
  CObjShaMd5();
  ~CObjShaMd5() override;
  void init(void* publicKey, unsigned char* id, unsigned idLength) override;
  void hashUpdate(ByteArray data) override;
  void hashFinal(ByteArrayBuffer& out) override;
  void hash(ByteArray data, ByteArrayBuffer& out) override;
  int getDigestLen() override { return 36; }

 private:
  mbedtls_md5_context md5_;
  mbedtls_sha1_context sha1_;
};

#endif
