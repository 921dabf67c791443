// The manager's session-key and key-agreement calls: the container of the
// handle, and the PIN the process may reuse on its key.

#include "CSkfInterfaceManager.h"
#include "SkfHandles.h"

namespace {

// Hands a container's new key handle to the caller.
ULONG giveKey(ULONG result, uint32_t key, HANDLE* out) {
  if (result == SAR_OK) *out = skf::HandlePointer(key);
  return result;
}

}  // namespace

bool CSkfInterfaceManager::sessionTarget(uint32_t container, CContainerObj** object, UKeyPin* pin) {
  CApplicationObj* application = nullptr;
  if (!getCtnObjByCtnHandle(container, object) || !getAppObjByCtnHandle(container, &application)) return false;
  *pin = userPinFor(application->serial);
  return true;
}

ULONG CSkfInterfaceManager::setSymmKey(uint32_t device, const BYTE* key, ULONG algId, HANDLE* out) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  uint32_t handle = 0;
  const ULONG result = object->setSymmKey(key, algId, &handle);
  return giveKey(result, handle, out);
}

ULONG CSkfInterfaceManager::RSAExportSessionKey(uint32_t container, ULONG algId, const RSAPUBLICKEYBLOB* pubKey,
                                                BYTE* data, ULONG* dataLength, HANDLE* out) {
  CContainerObj* object = nullptr;
  UKeyPin pin;
  if (!sessionTarget(container, &object, &pin)) return SAR_INVALIDHANDLEERR;
  uint32_t key = 0;
  const ULONG result = object->RSAExportSessionKey(algId, pubKey, data, dataLength, &key, pin);
  return giveKey(result, key, out);
}

ULONG CSkfInterfaceManager::ECCExportSessionKey(uint32_t container, ULONG algId, const ECCPUBLICKEYBLOB* pubKey,
                                                ECCCIPHERBLOB* cipher, HANDLE* out) {
  CContainerObj* object = nullptr;
  UKeyPin pin;
  if (!sessionTarget(container, &object, &pin)) return SAR_INVALIDHANDLEERR;
  uint32_t key = 0;
  // The handle is the caller's even when the key's container record could
  // not be written back.
  const ULONG result = object->ECCExportSessionKey(algId, pubKey, cipher, &key, pin);
  if (key != 0) *out = skf::HandlePointer(key);
  return result;
}

ULONG CSkfInterfaceManager::importSessionKey(uint32_t container, ULONG algId, const BYTE* wrapped, ULONG wrappedLength,
                                             HANDLE* out) {
  CContainerObj* object = nullptr;
  UKeyPin pin;
  if (!sessionTarget(container, &object, &pin)) return SAR_INVALIDHANDLEERR;
  uint32_t key = 0;
  const ULONG result = object->importSessionKey(algId, wrapped, wrappedLength, &key, pin);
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
