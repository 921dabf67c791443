#ifndef TUVK_SOFTSYMMOBJECTS_H
#define TUVK_SOFTSYMMOBJECTS_H

#include <memory>

#include "ObjSymKey.h"
#include "SymmObject.h"

// A cipher session computed by one of the library's software block ciphers;
// the cipher object keeps the CBC chaining value between updates.
class SoftSymmObject : public SymmObject {
 public:
  UKeyError init(bool encrypt, int mode, int padding, int reserved, const ByteArray& key, const ByteArray& iv) override;
  UKeyError update(const ByteArray& in, ByteArray& out) override;
  UKeyError final(ByteArray& out) override;

 protected:
  using SymmObject::SymmObject;

  // The cipher for a key of the given length; null when the class has none.
  virtual CObjSymKeyBase* makeCipher(unsigned keyLength) const = 0;

 private:
  // Runs whole blocks through the cipher into out.
  UKeyError crypt(const ByteArray& work, ByteArray& out);
  void reset();

  std::unique_ptr<CObjSymKeyBase> cipher_;
};

// Single DES: made, but its algorithm type has no parameters, so init
// answers 0x8004 and it never computes.
class SymmObjectDes : public SoftSymmObject {
 public:
  SymmObjectDes(UKeyDevice* device, int id) : SoftSymmObject(device, id) {}

 protected:
  CObjSymKeyBase* makeCipher(unsigned keyLength) const override;
};

class SymmObjectDes2 : public SoftSymmObject {
 public:
  SymmObjectDes2(UKeyDevice* device, int id) : SoftSymmObject(device, id) {}

 protected:
  CObjSymKeyBase* makeCipher(unsigned keyLength) const override;
};

class SymmObjectDes3 : public SoftSymmObject {
 public:
  SymmObjectDes3(UKeyDevice* device, int id) : SoftSymmObject(device, id) {}

 protected:
  CObjSymKeyBase* makeCipher(unsigned keyLength) const override;
};

// AES with a 16-, 24- or 32-byte key.
class SymmObjectAes : public SoftSymmObject {
 public:
  SymmObjectAes(UKeyDevice* device, int id) : SoftSymmObject(device, id) {}

 protected:
  CObjSymKeyBase* makeCipher(unsigned keyLength) const override;
};

class SymmObjectSM4 : public SoftSymmObject {
 public:
  SymmObjectSM4(UKeyDevice* device, int id) : SoftSymmObject(device, id) {}

 protected:
  CObjSymKeyBase* makeCipher(unsigned keyLength) const override;
};

#endif
