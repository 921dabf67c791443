// The manager's application, PIN and container methods: each resolves its
// handle and hands the call to the device or application object.

#include <cstring>

#include "CSkfInterfaceManager.h"
#include "SkfExport.h"
#include "RealContainerName.h"
#include "SkfHandles.h"

namespace {

constexpr ULONG kUserPin = 1;

}  // namespace

ULONG CSkfInterfaceManager::enumApplication(uint32_t device, LPSTR names, ULONG* size) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  return object->enumApplication(names, size);
}

ULONG CSkfInterfaceManager::openApplication(uint32_t device, const char* name, HAPPLICATION* application) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  uint32_t handle = 0;
  const ULONG result = object->openApplication(name, &handle);
  *application = skf::HandlePointer(handle);
  return result;
}

ULONG CSkfInterfaceManager::closeApplication(uint32_t application) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(application & skf::kDeviceMask, &object)) return SAR_INVALIDHANDLEERR;
  return object->closeApplication(application);
}

ULONG CSkfInterfaceManager::verifyPIN(uint32_t application, ULONG type, const char* pin, ULONG* retryCount) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  UKeyPin working;
  if (pin != nullptr) {
    working = pin;
  } else {
    working = userPinFor(object->serial);
  }
  // An empty PIN is asked in the pop-up: on a copy of the application
  // without the module lock; its login state is taken over after.
  CApplicationObj asking = *object;
  const UserWait wait(*this, application & skf::kDeviceMask);
  const ULONG result = skf::WithoutModuleLock([&] { return asking.verifyPIN(type, working, retryCount); });
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;  // closed meanwhile
  object->login = asking.login;
  if (result != SAR_OK) {
    forgetUserPin();
    return result;
  }
  keepUserPin(working, object->serial);
  return SAR_OK;
}

ULONG CSkfInterfaceManager::changPIN(uint32_t application, ULONG type, const char* oldPin, const char* newPin,
                                     ULONG* retryCount) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  CApplicationObj asking = *object;
  const UserWait wait(*this, application & skf::kDeviceMask);
  const ULONG result =
      skf::WithoutModuleLock([&] { return asking.changPIN(type, oldPin, newPin, retryCount); });
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;  // closed meanwhile
  object->login = asking.login;
  if (result == SAR_OK) forgetUserPin();
  return result;
}

ULONG CSkfInterfaceManager::getPINInfo(uint32_t application, ULONG type, ULONG* maxRetry, ULONG* remainRetry,
                                       BOOL* defaultPin) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  return object->getPinInfo(type, maxRetry, remainRetry, defaultPin);
}

ULONG CSkfInterfaceManager::clearSecureState(uint32_t application) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  forgetUserPin();
  object->clearSecureState();
  return SAR_OK;
}

ULONG CSkfInterfaceManager::refuseRealContainerName(uint32_t application, const char* name) {
  DEVINFO info;
  const ULONG result = getDevInfo(application & skf::kDeviceMask, &info);
  if (result != SAR_OK) return result;
  const ByteArray serial(reinterpret_cast<const unsigned char*>(info.SerialNumber),
                         static_cast<unsigned>(strnlen(info.SerialNumber, sizeof info.SerialNumber)));
  return skf::isRealConName(serial, skf::kAnyRealContainer, ByteArray(name)) ? SAR_INVALIDPARAMERR : SAR_OK;
}

ULONG CSkfInterfaceManager::createContainer(uint32_t application, const char* name, HCONTAINER* container) {
  const ULONG refused = refuseRealContainerName(application, name);
  if (refused != SAR_OK) return refused;
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  if (!pinVerifiedFor(object->serial)) {
    ULONG retryCount = 0;
    const ULONG verified = verifyPIN(application, kUserPin, nullptr, &retryCount);
    if (verified != SAR_OK) return verified;
    // The verification let go of the module lock: found again.
    if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  }
  uint32_t handle = 0;
  const ULONG result = object->createContainer(ByteArray(name), 0, &handle);
  *container = skf::HandlePointer(handle);
  return result;
}

ULONG CSkfInterfaceManager::deleteContainer(uint32_t application, const char* name) {
  const ULONG refused = refuseRealContainerName(application, name);
  if (refused != SAR_OK) return refused;
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  return object->deleteContainer(ByteArray(name));
}

ULONG CSkfInterfaceManager::openContainer(uint32_t application, const char* name, HCONTAINER* container) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  uint32_t handle = 0;
  const ULONG result = object->openContainer(ByteArray(name), &handle);
  *container = skf::HandlePointer(handle);
  return result;
}

ULONG CSkfInterfaceManager::closeContainer(uint32_t container) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  return object->closeContainer(container);
}

ULONG CSkfInterfaceManager::enumContainer(uint32_t application, LPSTR names, ULONG* size) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  return object->enumContainer(names, size);
}

ULONG CSkfInterfaceManager::getContainerType(uint32_t container, ULONG* type) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  *type = static_cast<ULONG>(object->containerType);
  return SAR_OK;
}
