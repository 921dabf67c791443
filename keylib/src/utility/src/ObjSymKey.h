#ifndef TUVK_OBJSYMKEY_H
#define TUVK_OBJSYMKEY_H

#include <mbedtls/aes.h>
#include <mbedtls/des.h>

#include "ByteArray.h"
#include "sm4.h"

// Stateful software block ciphers behind one base class, for the cipher
// sessions of the key interfaces. An object serves one operation: init, then
// crypt once per whole-block chunk; in CBC the IV carries over between calls,
// so a multi-part operation gives the bytes of a one-part one. The objects
// report nothing; the interface layers check keys, IVs and lengths.
class CObjSymKeyBase {
 public:
  CObjSymKeyBase();
  virtual ~CObjSymKeyBase();

  // op 1 encrypts, 2 decrypts; mode 1 is ECB, anything else CBC (3 is CBC
  // whose padding the caller handles). Copies at most one block of iv.
  virtual void init(int op, int mode, ByteArray key, ByteArray iv);
  // Processes the whole blocks of data and appends the result to out.
  virtual void crypt(ByteArray data, ByteArrayBuffer& out);
  virtual int getBlockLen() = 0;

 protected:
  virtual unsigned keyLength() const = 0;
  virtual void setKey(const unsigned char* key, bool decrypt) = 0;
  virtual void ecb(bool decrypt, const unsigned char* in, unsigned char* out) = 0;
  virtual void cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) = 0;

  int mode;
  int op;
  unsigned char iv[16];
};

class CObjDes : public CObjSymKeyBase {
 public:
  CObjDes();
  ~CObjDes() override;
  int getBlockLen() override { return 8; }

 protected:
  unsigned keyLength() const override { return 8; }
  void setKey(const unsigned char* key, bool decrypt) override;
  void ecb(bool decrypt, const unsigned char* in, unsigned char* out) override;
  void cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) override;

 private:
  mbedtls_des_context ctx_;
};

// Two-key (16-byte) and three-key (24-byte) 3DES.
class CObjDesEde : public CObjSymKeyBase {
 public:
  ~CObjDesEde() override;
  int getBlockLen() override { return 8; }

 protected:
  explicit CObjDesEde(unsigned keyBytes);
  unsigned keyLength() const override { return keyBytes_; }
  void setKey(const unsigned char* key, bool decrypt) override;
  void ecb(bool decrypt, const unsigned char* in, unsigned char* out) override;
  void cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) override;

 private:
  mbedtls_des3_context ctx_;
  unsigned keyBytes_;
};

class CObjDes2 : public CObjDesEde {
 public:
  CObjDes2() : CObjDesEde(16) {}
};

class CObjDes3 : public CObjDesEde {
 public:
  CObjDes3() : CObjDesEde(24) {}
};

// AES with a 16-, 24- or 32-byte key.
class CObjAes : public CObjSymKeyBase {
 public:
  ~CObjAes() override;
  int getBlockLen() override { return 16; }

 protected:
  explicit CObjAes(unsigned keyBytes);
  unsigned keyLength() const override { return keyBytes_; }
  void setKey(const unsigned char* key, bool decrypt) override;
  void ecb(bool decrypt, const unsigned char* in, unsigned char* out) override;
  void cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) override;

 private:
  mbedtls_aes_context ctx_;
  unsigned keyBytes_;
};

class CObjAes128 : public CObjAes {
 public:
  CObjAes128() : CObjAes(16) {}
};

class CObjAes192 : public CObjAes {
 public:
  CObjAes192() : CObjAes(24) {}
};

class CObjAes256 : public CObjAes {
 public:
  CObjAes256() : CObjAes(32) {}
};

// SM4 with its 16-byte key.
class CObjSm4 : public CObjSymKeyBase {
 public:
  CObjSm4();
  ~CObjSm4() override;
  int getBlockLen() override { return 16; }

 protected:
  unsigned keyLength() const override { return 16; }
  void setKey(const unsigned char* key, bool decrypt) override;
  void ecb(bool decrypt, const unsigned char* in, unsigned char* out) override;
  void cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) override;

 private:
  SM4_CTX ctx_;
};

#endif
