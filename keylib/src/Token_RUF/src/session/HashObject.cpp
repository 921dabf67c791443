/*
 * Picks a digest class by the algorithm type in the object info; init, update and final then pass
 * through to the software digest that the session owns. Call init before the first update and
 * again before reusing a session.
 */
#include "HashObject.h"

HashObject* HashObject::createObject(UKeyDevice* device, int id, const SecureObjectInfo& info) {
  switch (getAlgoType(info.type)) {
    case 0x30:
      return new HashObjectMD5(device, id);
    case 0x31:
      return new HashObjectSHA1(device, id);
    case 0x32:
      return new HashObjectSHA256(device, id);
    case 0x33:
      return new HashObjectSHA384(device, id);
    case 0x34:
      return new HashObjectSHA512(device, id);
    case 0x36:
      return new HashObjectSM3(device, id);
    default:
      return nullptr;
  }
}

UKeyError SoftHashObject::init() {
  digest_->init(nullptr, nullptr, 0);
  return UKEY_OK;
}

UKeyError SoftHashObject::update(const ByteArray& data) {
  digest_->hashUpdate(data);
  return UKEY_OK;
}

UKeyError SoftHashObject::final(ByteArray& out) {
  // SHA-512 gives the longest digest here, 64 bytes.
  ByteArrayBuffer digest(64);
  digest_->hashFinal(digest);
  out = digest.toByteArray();
  return UKEY_OK;
}
