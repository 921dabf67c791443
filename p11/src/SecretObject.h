#ifndef TUVK_P11_SECRETOBJECT_H
#define TUVK_P11_SECRETOBJECT_H

#include "Cryptoki.h"

#include <map>

#include "ByteArray.h"
#include "Handle.h"

namespace p11 {

// Attribute values of one object, in the platform's binary forms (CK_ULONG
// values 8 bytes least significant first, CK_BBOOL one byte). Absent and
// empty are the same to every reader.
class ObjectAttribute {
 public:
  ByteArray getAttribute(CK_ATTRIBUTE_TYPE type) const;
  void setAttribute(CK_ATTRIBUTE_TYPE type, const ByteArray& value) { values_[type] = value; }
  void setAttribute(CK_ATTRIBUTE_TYPE type, const unsigned char* bytes, unsigned length) {
    values_[type] = ByteArray(bytes, length);
  }
  void setULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
  void setBool(CK_ATTRIBUTE_TYPE type, bool value);
  // A CK_BBOOL value is true; fallback when the attribute is absent.
  bool getBool(CK_ATTRIBUTE_TYPE type, bool fallback) const;

 private:
  std::map<CK_ATTRIBUTE_TYPE, ByteArray> values_;
};

// One object of a slot: a key pair's public key, private key or certificate.
struct SecretObject {
  CK_OBJECT_CLASS objectClass = 0;
  Handle token;  // the key pair on the token, shared by the pair's objects
  ObjectAttribute attributes;
};

// The label as hosts read it: cut at its first zero byte; a label whose
// first byte is zero reads "TUVK".
ByteArray LabelAsRead(const ByteArray& stored);

}  // namespace p11

#endif
