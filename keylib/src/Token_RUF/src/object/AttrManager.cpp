#include "AttrManager.h"

namespace {

struct AttrLength {
  int id;
  int length;
};

// PKCS#11 attribute types in record order.
const AttrLength kRecordLayout[] = {
    {0x000, 4},    // CKA_CLASS
    {0x001, 1},    // CKA_TOKEN
    {0x002, 1},    // CKA_PRIVATE
    {0x170, 1},    // CKA_MODIFIABLE
    {0x003, 128},  // CKA_LABEL
    {0x100, 4},    // CKA_KEY_TYPE
    {0x110, 8},    // CKA_START_DATE
    {0x111, 8},    // CKA_END_DATE
    {0x10C, 1},    // CKA_DERIVE
    {0x163, 1},    // CKA_LOCAL
    {0x102, 20},   // CKA_ID
    {0x103, 1},    // CKA_SENSITIVE
    {0x105, 1},    // CKA_DECRYPT
    {0x108, 1},    // CKA_SIGN
    {0x109, 1},    // CKA_SIGN_RECOVER
    {0x107, 1},    // CKA_UNWRAP
    {0x162, 1},    // CKA_EXTRACTABLE
    {0x165, 1},    // CKA_ALWAYS_SENSITIVE
    {0x164, 1},    // CKA_NEVER_EXTRACTABLE
    {0x210, 1},    // CKA_WRAP_WITH_TRUSTED
    {0x202, 1},    // CKA_ALWAYS_AUTHENTICATE
    {0x200, 1},    // CKA_SECONDARY_AUTH
    {0x201, 4},    // CKA_AUTH_PIN_FLAGS
    {0x101, 128},  // CKA_SUBJECT
    {0x120, 256},  // CKA_MODULUS
    {0x122, 4},    // CKA_PUBLIC_EXPONENT
    {0x121, 4},    // CKA_MODULUS_BITS
    {0x104, 1},    // CKA_ENCRYPT
    {0x10A, 1},    // CKA_VERIFY
    {0x10B, 1},    // CKA_VERIFY_RECOVER
    {0x106, 1},    // CKA_WRAP
    {0x086, 1},    // CKA_TRUSTED
    {0x087, 4},    // CKA_CERTIFICATE_CATEGORY
    {0x090, 32},   // CKA_CHECK_VALUE
    {0x089, 64},   // CKA_URL
    {0x08A, 32},   // CKA_HASH_OF_SUBJECT_PUBLIC_KEY
    {0x08B, 32},   // CKA_HASH_OF_ISSUER_PUBLIC_KEY
    {0x088, 4},    // CKA_JAVA_MIDP_SECURITY_DOMAIN
    {0x081, 192},  // CKA_ISSUER
    {0x082, 20},   // CKA_SERIAL_NUMBER
    {0x161, 4},    // CKA_VALUE_LEN
};

}  // namespace

AttrManager::AttrManager() {
  for (const AttrLength& item : kRecordLayout) addAttrItem(item.id, item.length);
}

bool AttrManager::addAttrItem(int id, int length) {
  AttrItem unused;
  if (findAttrItem(id, unused)) return false;
  AttrItem item;
  item.id = id;
  item.offset = items_.empty() ? 0 : items_.back().offset + items_.back().length;
  item.length = length;
  items_.push_back(item);
  return true;
}

bool AttrManager::findAttrItem(int id, AttrItem& item) const {
  for (const AttrItem& candidate : items_) {
    if (candidate.id == id) {
      item = candidate;
      return true;
    }
  }
  return false;
}
