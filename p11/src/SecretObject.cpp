/*
 * Keeps an object's attributes as raw bytes by type, turns numbers and flags into that form and
 * back, and trims stored labels for hosts.
 */
#include "SecretObject.h"

namespace p11 {

ByteArray ObjectAttribute::getAttribute(CK_ATTRIBUTE_TYPE type) const {
  const auto found = values_.find(type);
  return found != values_.end() ? found->second : ByteArray();
}

void ObjectAttribute::setULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
  unsigned char bytes[sizeof(CK_ULONG)];
  // Shifting fixes the byte order on every host: 0x0102 is stored as 02 01 followed by zeros.
  for (unsigned i = 0; i < sizeof(CK_ULONG); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  setAttribute(type, bytes, sizeof(bytes));
}

void ObjectAttribute::setBool(CK_ATTRIBUTE_TYPE type, bool value) {
  const unsigned char byte = value ? 1 : 0;
  setAttribute(type, &byte, 1);
}

bool ObjectAttribute::getBool(CK_ATTRIBUTE_TYPE type, bool fallback) const {
  const ByteArray value = getAttribute(type);
  return value.isEmpty() ? fallback : value[0] != 0;
}

ByteArray LabelAsRead(const ByteArray& stored) {
  if (stored.isEmpty()) return stored;
  if (stored[0] == 0) return ByteArray("TUVK");
  // A label without a zero byte comes back whole.
  unsigned length = 0;
  while (length < stored.length() && stored[length] != 0) ++length;
  return stored.left(length);
}

}  // namespace p11
