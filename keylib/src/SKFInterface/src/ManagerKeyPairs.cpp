// The manager's way to a container's key pairs, certificates and public keys.

#include <vector>

#include "CSkfInterfaceManager.h"
#include "SkfExport.h"
#include "SkfHandles.h"

namespace {

// What runs before the operation: nothing, or a preparation of the key's
// container table by the container's application. The preparation may
// remove open containers, so it gets a copy of what it needs of the
// container, never the object itself.
using Preparation = ULONG (*)(CApplicationObj& application, ByteArray name, int type);

// A pair of the other kind is refused before the clean-up: a refused call
// must not delete other containers.
ULONG forRsaKeyPair(CApplicationObj& application, ByteArray name, int type) {
  if (type == 2) return SAR_FAIL;
  return application.resetUnUsedKey(false, name, nullptr);
}

ULONG forSm2KeyPair(CApplicationObj& application, ByteArray name, int type) {
  if (type == 1) return SAR_FAIL;
  return application.resetUnUsedKey(true, name, nullptr);
}

ULONG forCertificate(CApplicationObj& application, ByteArray name, int type) {
  ByteArray realName;
  return application.createRealContainer(type == 2, name, &realName);
}

// Resolves the container, runs the preparation (which may delete open
// containers: the container is resolved again after it) and then the
// operation with the PIN this key accepted, or none. Both reach the key and
// may wait for the user (the key asks for the PIN): they run on a copy of
// the application under the key's work lock without the module lock; then
// the containers the preparation deleted leave the table and the container
// takes over what the operation made, on the same objects only. A PIN the
// key asked the user for meanwhile is kept for this key, for the first
// signature in a container whose pair was just made; it does not count as
// a verification, and one another thread kept or forgot meanwhile stands.
template <class Operation>
ULONG onContainer(CSkfInterfaceManager& manager, uint32_t container, Preparation prepare, Operation&& operation) {
  CContainerObj* object = nullptr;
  if (!manager.getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(manager.keyWorkFor(container));
  CApplicationObj* application = nullptr;
  if (manager.sameContainer(container, id) == nullptr || !manager.getAppObjByCtnHandle(container, &application))
    return SAR_INVALIDHANDLEERR;
  const uint32_t applicationHandle = container & skf::kApplicationMask;
  const uint64_t applicationId = application->id;
  const ByteArray serial = application->serial;
  CApplicationObj working = *application;
  UKeyPin pin = manager.userPinFor(serial);
  const bool asked = pin.isEmpty();
  const unsigned long pinSeen = manager.pinVersion();
  CContainerObj* target = nullptr;
  const ULONG result = skf::WithoutModuleLock([&]() -> ULONG {
    if (!working.getCtnObj(container, &target)) return SAR_INVALIDHANDLEERR;
    if (prepare != nullptr) {
      const ULONG prepared = prepare(working, target->m_ctnName, target->containerType);
      if (prepared != SAR_OK) return prepared;
      if (!working.getCtnObj(container, &target)) return SAR_INVALIDHANDLEERR;
    }
    return operation(*target, pin);
  });

  if ((application = manager.sameApplication(applicationHandle, applicationId)) != nullptr) {
    std::vector<ByteArray> deleted;
    for (const CtnInfo& info : application->containers) {
      uint32_t handle = 0;
      if (!working.findContainer(info.name, &handle)) deleted.push_back(info.name);
    }
    for (const ByteArray& name : deleted) application->forgetContainer(name);
  }
  if (!working.getCtnObj(container, &target)) target = nullptr;
  if (target != nullptr && (object = manager.sameContainer(container, id)) != nullptr) *object = *target;
  if (result == SAR_OK && asked && !pin.isEmpty() && manager.pinVersion() == pinSeen) manager.keepAskedPin(pin, serial);
  return result;
}

}  // namespace

ULONG CSkfInterfaceManager::genRSAKeyPair(uint32_t container, ULONG bits, RSAPUBLICKEYBLOB* blob) {
  return onContainer(*this, container, forRsaKeyPair,
                     [&](CContainerObj& c, UKeyPin& pin) { return c.genRSAKeyPair(bits, blob, pin); });
}

ULONG CSkfInterfaceManager::genECCKeyPair(uint32_t container, ECCPUBLICKEYBLOB* blob) {
  return onContainer(*this, container, forSm2KeyPair,
                     [&](CContainerObj& c, UKeyPin& pin) { return c.genECCKeyPair(blob, pin); });
}

ULONG CSkfInterfaceManager::importRSAKeyPair(uint32_t container) {
  return onContainer(*this, container, nullptr, [](CContainerObj& c, UKeyPin&) { return c.importRSAKeyPair(); });
}

ULONG CSkfInterfaceManager::importECCKeyPair(uint32_t container, const ENVELOPEDKEYBLOB* blob) {
  return onContainer(*this, container, nullptr,
                     [&](CContainerObj& c, UKeyPin& pin) { return c.importECCKeyPair(blob, pin); });
}

ULONG CSkfInterfaceManager::importCertificate(uint32_t container, bool sign, const ByteArray& cert) {
  return onContainer(*this, container, forCertificate,
                     [&](CContainerObj& c, UKeyPin& pin) { return c.importCertificate(sign, cert, pin); });
}

ULONG CSkfInterfaceManager::exportCertificate(uint32_t container, bool sign, BYTE* out, ULONG* length) {
  return onContainer(*this, container, nullptr,
                     [&](CContainerObj& c, UKeyPin& pin) { return c.exportCertificate(sign, out, length, pin); });
}

ULONG CSkfInterfaceManager::exportPublicKey(uint32_t container, bool sign, BYTE* out, ULONG* length) {
  return onContainer(*this, container, nullptr,
                     [&](CContainerObj& c, UKeyPin& pin) { return c.exportPublicKey(sign, out, length, pin); });
}
