#ifndef TUVK_OBJHASH_H
#define TUVK_OBJHASH_H

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "ByteArray.h"
#include "SoftSM3.h"

// Stateful software digests behind one base class, for the digest sessions
// of the key interfaces. An object serves one digest: init, updates, final.
// The objects report nothing; the interface layers check their arguments.
class CObjHashBase {
 public:
  virtual ~CObjHashBase() = default;

  // Starts (or restarts) a digest; only CObjSm3 uses the arguments.
  virtual void init(void* publicKey, unsigned char* id, unsigned idLength) = 0;
  virtual void hashUpdate(ByteArray data) = 0;
  // Clears out and writes the digest; a buffer without room stays empty.
  virtual void hashFinal(ByteArrayBuffer& out) = 0;
  // hashUpdate then hashFinal.
  virtual void hash(ByteArray data, ByteArrayBuffer& out);
  virtual int getDigestLen() = 0;

 protected:
  static void deliver(ByteArrayBuffer& out, unsigned char* digest, unsigned size);
};

class CObjMd5 : public CObjHashBase {
 public:
  CObjMd5();
  ~CObjMd5() override;
  void init(void* publicKey, unsigned char* id, unsigned idLength) override;
  void hashUpdate(ByteArray data) override;
  void hashFinal(ByteArrayBuffer& out) override;
  int getDigestLen() override { return 16; }

 private:
  mbedtls_md5_context ctx_;
};

class CObjSha1 : public CObjHashBase {
 public:
  CObjSha1();
  ~CObjSha1() override;
  void init(void* publicKey, unsigned char* id, unsigned idLength) override;
  void hashUpdate(ByteArray data) override;
  void hashFinal(ByteArrayBuffer& out) override;
  int getDigestLen() override { return 20; }

 private:
  mbedtls_sha1_context ctx_;
};

class CObjSha256 : public CObjHashBase {
 public:
  CObjSha256();
  ~CObjSha256() override;
  void init(void* publicKey, unsigned char* id, unsigned idLength) override;
  void hashUpdate(ByteArray data) override;
  void hashFinal(ByteArrayBuffer& out) override;
  int getDigestLen() override { return 32; }

 private:
  mbedtls_sha256_context ctx_;
};

// SHA-384 and SHA-512 share the SHA-512 context; is384 selects the variant.
class CObjSha512Family : public CObjHashBase {
 public:
  ~CObjSha512Family() override;
  void init(void* publicKey, unsigned char* id, unsigned idLength) override;
  void hashUpdate(ByteArray data) override;
  void hashFinal(ByteArrayBuffer& out) override;
  int getDigestLen() override { return is384_ ? 48 : 64; }

 protected:
  explicit CObjSha512Family(bool is384);

 private:
  mbedtls_sha512_context ctx_;
  bool is384_;
};

class CObjSha384 : public CObjSha512Family {
 public:
  CObjSha384() : CObjSha512Family(true) {}
};

class CObjSha512 : public CObjSha512Family {
 public:
  CObjSha512() : CObjSha512Family(false) {}
};

// SM3; after init with an ID and an ECC public key blob it digests
// SM3(Z || M), the SM2 signing input.
class CObjSm3 : public CObjHashBase {
 public:
  CObjSm3();
  ~CObjSm3() override;
  void init(void* publicKey, unsigned char* id, unsigned idLength) override;
  void hashUpdate(ByteArray data) override;
  void hashFinal(ByteArrayBuffer& out) override;
  int getDigestLen() override { return 32; }

 private:
  _SM3_CTX ctx_;
};

#endif
