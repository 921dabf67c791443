#ifndef TUVK_HASHOBJECT_H
#define TUVK_HASHOBJECT_H

#include <memory>

#include "ByteArray.h"
#include "ObjHash.h"
#include "SecureObject.h"
#include "UKeyError.h"

// A digest session of a device (kind 4). The base does nothing and answers 0.
class HashObject : public SecureObject {
 public:
  HashObject(UKeyDevice* device, int id) : SecureObject(device, OBJECT_TYPE_HASH, id) {}

  // The class for the algorithm type of info's algorithm id (48-52, 54);
  // null for any other type.
  static HashObject* createObject(UKeyDevice* device, int id, const SecureObjectInfo& info);

  virtual UKeyError init() { return UKEY_OK; }
  virtual UKeyError update(const ByteArray&) { return UKEY_OK; }
  virtual UKeyError final(ByteArray&) { return UKEY_OK; }
};

// A session computed by one of the library's software digests. init starts
// (or restarts) it, final replaces out with the digest.
class SoftHashObject : public HashObject {
 public:
  UKeyError init() override;
  UKeyError update(const ByteArray& data) override;
  UKeyError final(ByteArray& out) override;

 protected:
  SoftHashObject(UKeyDevice* device, int id, std::unique_ptr<CObjHashBase> digest)
      : HashObject(device, id), digest_(std::move(digest)) {}

 private:
  std::unique_ptr<CObjHashBase> digest_;
};

class HashObjectMD5 : public SoftHashObject {
 public:
  HashObjectMD5(UKeyDevice* device, int id) : SoftHashObject(device, id, std::make_unique<CObjMd5>()) {}
};

class HashObjectSHA1 : public SoftHashObject {
 public:
  HashObjectSHA1(UKeyDevice* device, int id) : SoftHashObject(device, id, std::make_unique<CObjSha1>()) {}
};

class HashObjectSHA256 : public SoftHashObject {
 public:
  HashObjectSHA256(UKeyDevice* device, int id) : SoftHashObject(device, id, std::make_unique<CObjSha256>()) {}
};

class HashObjectSHA384 : public SoftHashObject {
 public:
  HashObjectSHA384(UKeyDevice* device, int id) : SoftHashObject(device, id, std::make_unique<CObjSha384>()) {}
};

class HashObjectSHA512 : public SoftHashObject {
 public:
  HashObjectSHA512(UKeyDevice* device, int id) : SoftHashObject(device, id, std::make_unique<CObjSha512>()) {}
};

class HashObjectSM3 : public SoftHashObject {
 public:
  HashObjectSM3(UKeyDevice* device, int id) : SoftHashObject(device, id, std::make_unique<CObjSm3>()) {}
};

#endif
