// The manager's session-key and key-agreement calls: the container of the
// handle, and the PIN the process may reuse on its key.

#include "CSkfInterfaceManager.h"
#include "SkfExport.h"
#include "SkfHandles.h"

namespace {

// Hands a container's new key handle to the caller.
ULONG giveKey(ULONG result, uint32_t key, HANDLE* out) {
  if (result == SAR_OK) *out = skf::HandlePointer(key);
  return result;
}

}  // namespace

ULONG CSkfInterfaceManager::onContainerCopy(uint32_t container,
                                            const std::function<ULONG(CContainerObj&, UKeyPin&)>& op) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(container));
  CApplicationObj* application = nullptr;
  if ((object = sameContainer(container, id)) == nullptr || !getAppObjByCtnHandle(container, &application))
    return SAR_INVALIDHANDLEERR;
  UKeyPin pin = userPinFor(application->serial);
  CContainerObj working = *object;
  const ULONG result = skf::WithoutModuleLock([&] { return op(working, pin); });
  if ((object = sameContainer(container, id)) != nullptr) *object = working;
  return result;
}

ULONG CSkfInterfaceManager::setSymmKey(uint32_t device, const BYTE* key, ULONG algId, HANDLE* out) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  // The virtual container's key slot is the cipher calls' too: set between them.
  const uint64_t id = object->id;
  const skf::KeyWork work(object->keyWork);
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  uint32_t handle = 0;
  const ULONG result = object->setSymmKey(key, algId, &handle);
  return giveKey(result, handle, out);
}

ULONG CSkfInterfaceManager::RSAExportSessionKey(uint32_t container, ULONG algId, const RSAPUBLICKEYBLOB* pubKey,
                                                BYTE* data, ULONG* dataLength, HANDLE* out) {
  uint32_t key = 0;
  const ULONG result = onContainerCopy(container, [&](CContainerObj& c, UKeyPin& pin) {
    return c.RSAExportSessionKey(algId, pubKey, data, dataLength, &key, pin);
  });
  return giveKey(result, key, out);
}

ULONG CSkfInterfaceManager::ECCExportSessionKey(uint32_t container, ULONG algId, const ECCPUBLICKEYBLOB* pubKey,
                                                ECCCIPHERBLOB* cipher, HANDLE* out) {
  uint32_t key = 0;
  const ULONG result = onContainerCopy(container, [&](CContainerObj& c, UKeyPin& pin) {
    return c.ECCExportSessionKey(algId, pubKey, cipher, &key, pin);
  });
  // The handle is the caller's even when the key's container record could
  // not be written back.
  if (key != 0) *out = skf::HandlePointer(key);
  return result;
}

ULONG CSkfInterfaceManager::importSessionKey(uint32_t container, ULONG algId, const BYTE* wrapped, ULONG wrappedLength,
                                             HANDLE* out) {
  uint32_t key = 0;
  const ULONG result = onContainerCopy(container, [&](CContainerObj& c, UKeyPin& pin) {
    return c.importSessionKey(algId, wrapped, wrappedLength, &key, pin);
  });
  return giveKey(result, key, out);
}

ULONG CSkfInterfaceManager::generateAgreementDataWithECC(uint32_t container) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  return object->generateAgreementDataWithECC();
}

ULONG CSkfInterfaceManager::generateAgreementDataAndKeyWithECC(uint32_t container) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  return object->generateAgreementDataAndKeyWithECC();
}
