#ifndef TUVK_TEST_P11OBJECTS_H
#define TUVK_TEST_P11OBJECTS_H

// The loaded module with the enrolled key: its RSA pair's objects, found by
// class, and signing in one call.
#include "Hex.h"
#include "P11Module.h"

class P11Objects : public P11Module {
 protected:
  // DigestInfo prefixes of PKCS#1 v1.5.
  static constexpr const char* kSha256Prefix = "3031300d060960864801650304020105000420";
  static constexpr const char* kSha1Prefix = "3021300906052b0e03021a05000414";
  static constexpr const char* kMd5Prefix = "3020300c06082a864886f70d020505000410";
  static constexpr const char* kSha512Prefix = "3051300d060960864801650304020305000440";

  // Plugs the enrolled key and reads its objects (C_GetSlotInfo).
  CK_SLOT_ID plugEnrolled() {
    const CK_SLOT_ID slot = plugOne("sg0", "enrolled");
    CK_SLOT_INFO info{};
    EXPECT_EQ(p11->C_GetSlotInfo(slot, &info), CKR_OK);
    return slot;
  }
  // The handle a search by class gives; 0 when none.
  CK_OBJECT_HANDLE findByClass(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE match{CKA_CLASS, &objectClass, sizeof(objectClass)};
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_FindObjectsInit(session, &match, 1), CKR_OK);
    EXPECT_EQ(p11->C_FindObjects(session, &found, 1, &count), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    return count == 1 ? found : 0;
  }
  // C_SignInit and C_Sign with a buffer of `room` bytes; the signature in *out.
  CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, const std::string& data,
             std::string* out = nullptr, CK_ULONG room = 256) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    const CK_RV init = p11->C_SignInit(session, &mechanism, key);
    if (init != CKR_OK) return init;
    return signAgain(session, data, out, room);
  }
  CK_RV signAgain(CK_SESSION_HANDLE session, const std::string& data, std::string* out = nullptr, CK_ULONG room = 256) {
    std::string copy = data;
    std::string signature(room, '\0');
    CK_ULONG length = room;
    const CK_RV rv = p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(&copy[0]), copy.size(),
                                 reinterpret_cast<CK_BYTE_PTR>(&signature[0]), &length);
    if (rv == CKR_OK && out != nullptr) *out = signature.substr(0, length);
    return rv;
  }
  // A DigestInfo: the prefix (hex) and a digest of its length.
  static std::string digestInfo(const char* prefixHex, size_t digestLength) {
    const testsupport::Bytes prefix = testsupport::FromHex(prefixHex);
    std::string digest(digestLength, '\0');
    for (size_t i = 0; i < digestLength; ++i) digest[i] = static_cast<char>(i * 7 + 1);
    return std::string(prefix.begin(), prefix.end()) + digest;
  }
  // One attribute's value (empty when absent or refused), and the code.
  CK_RV attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::string* value) {
    std::string buffer(8192, '\0');
    CK_ATTRIBUTE entry{type, &buffer[0], buffer.size()};
    const CK_RV rv = p11->C_GetAttributeValue(session, object, &entry, 1);
    value->clear();
    if (rv == CKR_OK && entry.ulValueLen != CK_UNAVAILABLE_INFORMATION) *value = buffer.substr(0, entry.ulValueLen);
    return rv;
  }
};

#endif
