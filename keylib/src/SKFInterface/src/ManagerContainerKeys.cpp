// The manager's operations with a container's keys. Signing: the digest or
// hash choice, whether the key confirms the data, and the reuse of the
// process's user PIN around each signature.

#include <chrono>
#include <cstring>
#include <thread>

#include "CSkfInterfaceManager.h"
#include "DeviceEnumeration.h"
#include "DigestInfoPrefixes.h"
#include "DisplayXml.h"
#include "SkfExport.h"
#include "SkfHandles.h"

namespace {

// The key needs a moment after a hashed RSA signature.
constexpr std::chrono::seconds kAfterSignatureEx(2);

struct DigestForm {
  ULONG length;          // of the data as the caller passes it
  const unsigned char* prefix;
  ULONG prefixLength;
  unsigned code;
};

// A bare digest, or a DigestInfo whose prefix names it.
const DigestForm kDigestForms[] = {
    {16, nullptr, 0, kSignMd5},
    {20, nullptr, 0, kSignSha1},
    {32, nullptr, 0, kSignSha256},
    {48, nullptr, 0, kSignSha384},
    {64, nullptr, 0, kSignSha512},
    {34, MD5OID, sizeof MD5OID, kSignMd5},
    {35, SHA1OID, sizeof SHA1OID, kSignSha1},
    {51, SHA256OID, sizeof SHA256OID, kSignSha256},
    {67, SHA384OID, sizeof SHA384OID, kSignSha384},
    {83, SHA512OID, sizeof SHA512OID, kSignSha512},
};

}  // namespace

bool CSkfInterfaceManager::signingDirectLink(uint32_t container) {
  const uint32_t device = container & skf::kDeviceMask;
  for (const DevInfo& info : m_connected) {
    if (info.handle == device) return ProductIdOf(info.description) == kDirectLinkProductId;
  }
  return false;
}

ULONG CSkfInterfaceManager::signInContainer(uint32_t container,
                                            const std::function<ULONG(CContainerObj&, bool, UKeyPin&)>& sign) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(container));
  CApplicationObj* application = nullptr;
  if ((object = sameContainer(container, id)) == nullptr || !getAppObjByCtnHandle(container, &application))
    return SAR_INVALIDHANDLEERR;
  // Decided by the key that signs, not by the last connection: with two keys
  // in one process an ordinary key still confirms.
  const bool directLinkKey = signingDirectLink(container);
  const ByteArray serial = application->serial;

  const bool freshKey = object->bKeyGenerated;
  UKeyPin pin;
  if (pinVerifiedFor(serial) || freshKey) pin = userPinFor(serial);
  const unsigned long pinSeen = pinVersion();
  // The signature may wait for the user (the PIN dialog, the confirmation
  // window and the key's button): it runs on a copy of the container
  // without the module lock, and what it changed is taken over after.
  CContainerObj working = *object;
  const ULONG result = skf::WithoutModuleLock([&] { return sign(working, directLinkKey, pin); });
  if ((object = sameContainer(container, id)) != nullptr) object->bKeyGenerated = working.bKeyGenerated;

  // A PIN another thread kept or forgot meanwhile stands.
  if (pinVersion() != pinSeen) return result;
  if (!directLinkKey) {
    // The PIN of a verification serves one signature, the PIN of a key
    // generation the first one in that container.
    if (!freshKey) {
      forgetUserPin();
    } else if (bVerifyPin) {
      bVerifyPin = false;
      ++m_pinVersion;
    }
  } else if (result == SAR_OK) {
    keepUserPin(pin, serial);
  }
  return result;
}

ULONG CSkfInterfaceManager::RSASignData(uint32_t container, const BYTE* data, ULONG length, BYTE* signature,
                                        ULONG* signatureLength) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  const DigestForm* form = nullptr;
  for (const DigestForm& candidate : kDigestForms) {
    if (candidate.length == length) form = &candidate;
  }
  if (form == nullptr || (form->prefix != nullptr && std::memcmp(data, form->prefix, form->prefixLength) != 0))
    return SAR_INVALIDPARAMERR;
  const BYTE* digest = data + form->prefixLength;
  const ULONG digestLength = length - form->prefixLength;
  return signInContainer(container, [&](CContainerObj& c, bool, UKeyPin& pin) {
    return c.RSASignData(false, false, true, form->code, digest, digestLength, signature, signatureLength, pin);
  });
}

ULONG CSkfInterfaceManager::RSASignDataEx(uint32_t container, ULONG algId, const BYTE* data, ULONG length,
                                          BYTE* signature, ULONG* signatureLength) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  unsigned code;
  switch (algId) {
    case SGD_SHA1: code = kSignSha1; break;
    case SGD_SHA384: code = kSignSha384; break;
    case SGD_MD5: code = kSignMd5; break;
    default: return SAR_INVALIDPARAMERR;
  }
  const bool displayXml = isXMLFormat(false, ByteArray(data, length)) == 1;
  return signInContainer(container, [&](CContainerObj& c, bool directLinkKey, UKeyPin& pin) {
    const ULONG result = c.RSASignData(displayXml && !directLinkKey, true, true, code, data, length, signature,
                                       signatureLength, pin);
    // Waited out with the key's work lock held, without the module lock.
    if (result == SAR_OK && signature != nullptr) std::this_thread::sleep_for(kAfterSignatureEx);
    return result;
  });
}

ULONG CSkfInterfaceManager::ECCSignData(uint32_t container, bool /*digestGiven*/, const BYTE* data, ULONG length,
                                        ECCSIGNATUREBLOB* signature) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  const bool displayXml = isXMLFormat(false, ByteArray(data, length)) == 1;
  return signInContainer(container, [&](CContainerObj& c, bool directLinkKey, UKeyPin& pin) {
    return c.ECCSignData(displayXml && !directLinkKey, true, data, length, signature, pin);
  });
}

ULONG CSkfInterfaceManager::eccPubEncrypt(uint32_t container, const BYTE* data, ULONG length, ECCCIPHERBLOB* cipher) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(container));
  if ((object = sameContainer(container, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  const CContainerObj working = *object;
  return skf::WithoutModuleLock([&] { return working.eccPubEncrypt(data, length, cipher); });
}
