// The slot's object list, read from the key's RSA key pairs, and search.
#include <utility>

#include "CDateTime.h"
#include "SlotFunctions.h"
#include "SlotManage.h"
#include "X509Certificate.h"

namespace p11 {

namespace {

constexpr int kAsymmetricObjects = 3;  // the token API's kind of key pairs
// Both the size of the handle array and the count offered to T_EnumObject; the loop over the pairs
// is bounded by it as well.
constexpr unsigned kMaxKeyPairs = 16;
// The vendor class under which the NSS host library asks for trust objects.
const unsigned char kNssTrustClass[4] = {0x53, 0x43, 0x53, 0xCE};

// Bit count of a CKA_MODULUS_BITS value (2 bytes, big-endian); 0 when unusable.
unsigned ModulusBits(const ByteArrayBuffer& value) {
  if (value.length() != 2) return 0;
  // The bytes 04 00 give 4 * 256 + 0 = 1024 and 08 00 give 2048. The bytes 01 00 give 256, which
  // is refused.
  const unsigned bits = static_cast<unsigned>(value[0]) << 8 | value[1];
  return bits == 1024 || bits == 2048 ? bits : 0;
}

// Sets the attributes that follow from the class alone. The objects of one pair share the same
// token handle; values read from the key are laid over these defaults later.
std::unique_ptr<SecretObject> NewObject(CK_OBJECT_CLASS objectClass, const Handle& token) {
  auto object = std::make_unique<SecretObject>();
  object->objectClass = objectClass;
  object->token = token;
  ObjectAttribute& a = object->attributes;
  a.setULong(CKA_CLASS, objectClass);
  a.setBool(CKA_TOKEN, true);
  a.setBool(CKA_PRIVATE, objectClass == CKO_PRIVATE_KEY);
  a.setBool(CKA_MODIFIABLE, false);
  if (objectClass == CKO_PUBLIC_KEY) {
    a.setBool(CKA_ENCRYPT, true);
    a.setBool(CKA_VERIFY, true);
    // 65537, most significant byte first. The exponent is not among the attributes read from the
    // key, so the public key object reports this fixed value.
    const unsigned char exponent[4] = {0x00, 0x01, 0x00, 0x01};
    a.setAttribute(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent));
  } else if (objectClass == CKO_PRIVATE_KEY) {
    a.setBool(CKA_DECRYPT, true);
    a.setBool(CKA_SIGN, true);
  }
  return object;
}

// The certificate's own attributes; nothing when it does not parse.
void CertificateAttributes(const ByteArray& der, std::map<CK_ATTRIBUTE_TYPE, ByteArray>& values) {
  CX509Certificate certificate;
  // A certificate that does not parse still becomes an object with its raw value; it only lacks
  // the fields below.
  if (!certificate.loadFromData(der)) return;
  values[CKA_SERIAL_NUMBER] = certificate.getSerialNumber().getEncodingData();
  values[CKA_ISSUER] = certificate.issuer().make();
  values[CKA_SUBJECT] = certificate.subject().make();
  values[CKA_START_DATE] = certificate.validate().getStartTime().toCK_DATE().data();
  values[CKA_END_DATE] = certificate.validate().getEndTime().toCK_DATE().data();
}

}  // namespace

bool SlotObject::RecoverObjectFromToken(const UKeyPin& given) {
  // The token calls take the PIN by non-const reference, so one working copy serves all the pairs.
  UKeyPin pin = given;
  Handle pairs[kMaxKeyPairs];
  unsigned count = kMaxKeyPairs;
  if (T_EnumObject(this, kAsymmetricObjects, pairs, count) != UKEY_OK) return false;
  // Built aside: other threads use the current list while the key is read.
  std::vector<std::unique_ptr<SecretObject>> objects;
  SlotManage& table = SlotManage::instance();
  for (unsigned p = 0; p < count && p < kMaxKeyPairs; ++p) {
    std::map<CK_ATTRIBUTE_TYPE, ByteArrayBuffer> size;
    // The size is read alone first, so that pairs of an unsupported kind are skipped before the
    // larger read.
    size.emplace(CKA_MODULUS_BITS, ByteArrayBuffer(5));
    if (Wrap_T_ReadObjAttribute(this, pairs[p], size, pin) != UKEY_OK) {
      // A failed read has two meanings. If the slot has left the table, its members must not be
      // touched and the old list stays; otherwise only this pair is skipped.
      if (!table.holds(this)) return false;
      continue;
    }
    const unsigned bits = ModulusBits(size.at(CKA_MODULUS_BITS));
    if (bits == 0) continue;  // an SM2 pair reports 256 bits

    std::map<CK_ATTRIBUTE_TYPE, ByteArrayBuffer> read;
    read.emplace(CKA_ID, ByteArrayBuffer(32));
    read.emplace(CKA_LABEL, ByteArrayBuffer(128));
    read.emplace(CKA_VALUE, ByteArrayBuffer(5119));
    read.emplace(CKA_MODULUS, ByteArrayBuffer(512));
    read.emplace(CKA_MODULUS_BITS, ByteArrayBuffer(5));
    if (Wrap_T_ReadObjAttribute(this, pairs[p], read, pin) != UKEY_OK) {
      if (!table.holds(this)) return false;
      continue;
    }
    ByteArray modulus = read.at(CKA_MODULUS).toByteArray();
    // 1024 bits need 128 bytes and 2048 need 256. A modulus that did not fit its buffer arrives
    // empty and drops the pair here.
    if (modulus.length() != bits / 8) continue;
    modulus.reverse();  // the key gives it least significant byte first

    std::map<CK_ATTRIBUTE_TYPE, ByteArray> values;
    for (const auto& entry : read) values[entry.first] = entry.second.toByteArray();
    values[CKA_MODULUS] = modulus;
    // Empty when the pair has no certificate or when it did not fit the buffer; either way only
    // the two key objects are listed.
    const ByteArray certificate = values[CKA_VALUE];
    if (!certificate.isEmpty()) {
      values[CKA_CERTIFICATE_TYPE] = ByteArray(static_cast<unsigned char>(CKC_X_509), sizeof(CK_ULONG));
      CertificateAttributes(certificate, values);
    }

    std::unique_ptr<SecretObject> publicKey = NewObject(CKO_PUBLIC_KEY, pairs[p]);
    std::unique_ptr<SecretObject> privateKey = NewObject(CKO_PRIVATE_KEY, pairs[p]);
    std::unique_ptr<SecretObject> cert = NewObject(CKO_CERTIFICATE, pairs[p]);
    for (const auto& entry : values) {
      cert->attributes.setAttribute(entry.first, entry.second);
      // Issuer and serial number stay with the certificate; the keys take the rest, subject and
      // dates included.
      if (entry.first == CKA_ISSUER || entry.first == CKA_SERIAL_NUMBER) continue;
      publicKey->attributes.setAttribute(entry.first, entry.second);
      privateKey->attributes.setAttribute(entry.first, entry.second);
    }
    for (SecretObject* object : {publicKey.get(), privateKey.get(), cert.get()}) {
      if (object != cert.get()) object->attributes.setULong(CKA_KEY_TYPE, CKK_RSA);
      object->attributes.setBool(CKA_ALWAYS_AUTHENTICATE, false);
    }
    // The order fixes the handles: for a first pair with a certificate they are 0x80000000,
    // 0x80000001 and 0x80000002.
    objects.push_back(std::move(publicKey));
    objects.push_back(std::move(privateKey));
    if (!certificate.isEmpty()) objects.push_back(std::move(cert));
  }
  // Swapped in only after the last token call. This destroys the old objects, those from
  // addSecretObject included, so earlier SecretObject pointers end here and earlier handles may
  // name other objects.
  objects_ = std::move(objects);
  return true;
}

SecretObject* SlotObject::getSecretObject(CK_OBJECT_HANDLE handle) {
  // Handle 0x80000002 gives position 2. A handle below the base, such as 5, wraps to 0x80000005,
  // which is negative as int32_t and yields null.
  const auto position = static_cast<int32_t>(static_cast<uint32_t>(handle) - kObjectHandleBase);
  if (position < 0 || static_cast<std::size_t>(position) >= objects_.size()) return nullptr;
  return objects_[static_cast<std::size_t>(position)].get();
}

// Takes the first match in list order. An empty template accepts the first object the login state
// lets it see, and the old result is cleared even when nothing is found.
bool SlotObject::findObject(int index, bool loggedIn, const std::map<CK_ATTRIBUTE_TYPE, ByteArray>& match) {
  SearchResult& result = session(index).search;
  result.clear();
  for (std::size_t position = 0; position < objects_.size(); ++position) {
    const SecretObject& candidate = *objects_[position];
    if ((candidate.objectClass == CKO_PRIVATE_KEY || candidate.objectClass == CKO_SECRET_KEY) && !loggedIn) continue;
    bool accepted = true;
    for (const auto& entry : match) {
      const ByteArray& wanted = entry.second;
      // Comparing four bytes also covers a wider CK_ULONG. CKA_CLASS is 0 and sorts first in the
      // map, so the break leaves accepted true with no other entry compared.
      if (entry.first == CKA_CLASS && wanted.length() >= 4 && wanted.left(4) == ByteArray(kNssTrustClass, 4)) break;
      ByteArray value = candidate.attributes.getAttribute(entry.first);
      // The stored label is padded: it is compared as hosts read it.
      if (entry.first == CKA_LABEL) value = LabelAsRead(value);
      // An empty value never matches, not even an empty wanted one.
      if (value.isEmpty() || value != wanted) {
        accepted = false;
        break;
      }
    }
    if (!accepted) continue;
    // The handle turns negative as int32_t; getSecretObject uses only the low 32 bits, so it finds
    // the same position again.
    result.addResult(static_cast<int32_t>(kObjectHandleBase + position));
    return true;
  }
  return false;
}

// Appending leaves the handles of the objects already listed unchanged.
void SlotObject::addSecretObject(std::unique_ptr<SecretObject> object) { objects_.push_back(std::move(object)); }

}  // namespace p11
