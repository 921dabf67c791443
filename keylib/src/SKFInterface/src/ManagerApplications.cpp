// The manager's application, PIN and container methods: each resolves its
// handle and hands the call to the device or application object.

#include <cstring>

#include "CSkfInterfaceManager.h"
#include "SkfExport.h"
#include "RealContainerName.h"
#include "SkfHandles.h"
#include "TokenApi.h"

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
  if (object->findApplication(name, &handle)) {
    *application = skf::HandlePointer(handle);
    return SAR_OK;
  }
  if (!object->getInnerDevHandle().isValid()) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(object->keyWork);
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  const Handle inner = object->getInnerDevHandle();
  DeviceInfo info;
  const UKeyError read = skf::WithoutModuleLock([&] { return T_GetInfo(inner, info); });
  if (read != UKEY_OK) {
    if ((object = sameDevice(device, id)) != nullptr) object->dropInfo();
    *application = nullptr;
    return SAR_FAIL;
  }
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  object->keepInfo(info);
  const ULONG result = object->openApplication(name, info.serialNumber.toByteArray(), &handle);
  *application = skf::HandlePointer(handle);
  return result;
}

ULONG CSkfInterfaceManager::closeApplication(uint32_t application) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(application & skf::kDeviceMask, &object)) return SAR_INVALIDHANDLEERR;
  return object->closeApplication(application);
}

// An empty PIN is asked in the pop-up: on a copy of the application without
// the module lock. The key's answer is the call's result; the login state
// and the process's PIN take it over only where no other thread changed
// them meanwhile, and only on the same application (not one closed and
// opened again under its handle).
ULONG CSkfInterfaceManager::verifyPIN(uint32_t application, ULONG type, const char* pin, ULONG* retryCount) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  UKeyPin working;
  if (pin != nullptr) {
    working = pin;
  } else {
    working = userPinFor(object->serial);
  }
  const ByteArray serial = object->serial;
  const unsigned long loginSeen = object->login.version;
  const unsigned long pinSeen = pinVersion();
  CApplicationObj asking;
  asking.device = object->device;
  asking.login = object->login;
  const ULONG result = skf::WithoutModuleLock([&] { return asking.verifyPIN(type, working, retryCount); });
  if ((object = sameApplication(application, id)) != nullptr) object->login.takeOver(loginSeen, asking.login);
  if (pinVersion() == pinSeen) {
    if (result == SAR_OK)
      keepUserPin(working, serial);
    else
      forgetUserPin();
  }
  return result;
}

ULONG CSkfInterfaceManager::changPIN(uint32_t application, ULONG type, const char* oldPin, const char* newPin,
                                     ULONG* retryCount) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  const unsigned long loginSeen = object->login.version;
  CApplicationObj asking;
  asking.device = object->device;
  asking.login = object->login;
  const ULONG result =
      skf::WithoutModuleLock([&] { return asking.changPIN(type, oldPin, newPin, retryCount); });
  if ((object = sameApplication(application, id)) != nullptr) object->login.takeOver(loginSeen, asking.login);
  // A PIN kept before the change is the old one: it must not be tried again.
  if (result == SAR_OK) forgetUserPin();
  return result;
}

ULONG CSkfInterfaceManager::getPINInfo(uint32_t application, ULONG type, ULONG* maxRetry, ULONG* remainRetry,
                                       BOOL* defaultPin) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CApplicationObj reading;
  reading.device = object->device;
  return skf::WithoutModuleLock([&] { return reading.getPinInfo(type, maxRetry, remainRetry, defaultPin); });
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
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  if (object->login.state != 1) return SAR_USER_NOT_LOGGED_IN;
  CApplicationObj creating;
  creating.device = object->device;
  const ByteArray wanted(name);
  ContainerInfo record;
  const ULONG created = skf::WithoutModuleLock([&] { return creating.createOnKey(wanted, &record); });
  if (created != SAR_OK) return created;
  // Closed meanwhile: the container is on the key, but no handle names it.
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  uint32_t handle = 0;
  const ULONG result = object->enterContainer(wanted, record, 0, &handle);
  *container = skf::HandlePointer(handle);
  return result;
}

ULONG CSkfInterfaceManager::deleteContainer(uint32_t application, const char* name) {
  const ULONG refused = refuseRealContainerName(application, name);
  if (refused != SAR_OK) return refused;
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  if (object->login.state != 1) return SAR_USER_NOT_LOGGED_IN;
  CApplicationObj deleting;
  deleting.device = object->device;
  const UKeyPin pin = object->login.pin;
  const ByteArray wanted(name);
  const ULONG deleted = skf::WithoutModuleLock([&] { return deleting.deleteOnKey(wanted, pin); });
  if (deleted == SAR_OK && (object = sameApplication(application, id)) != nullptr) object->forgetContainer(wanted);
  return deleted;
}

ULONG CSkfInterfaceManager::openContainer(uint32_t application, const char* name, HCONTAINER* container) {
  CApplicationObj* object = nullptr;
  if (!getAppObjByAppHandle(application, &object)) return SAR_INVALIDHANDLEERR;
  const ByteArray wanted(name);
  uint32_t handle = 0;
  if (object->findContainer(wanted, &handle)) {
    *container = skf::HandlePointer(handle);
    return SAR_OK;
  }
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CApplicationObj reading;
  reading.device = object->device;
  ContainerInfo record;
  const ULONG read = skf::WithoutModuleLock([&] { return reading.readContainer(wanted, &record); });
  if (read != SAR_OK) {
    *container = nullptr;
    return read;
  }
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  const ULONG result = object->enterContainer(wanted, record, record.containerType, &handle);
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
  const uint64_t id = object->id;
  const skf::KeyWork work(keyWorkFor(application));
  if ((object = sameApplication(application, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CApplicationObj reading;
  reading.device = object->device;
  return skf::WithoutModuleLock([&] { return reading.enumContainer(names, size); });
}

ULONG CSkfInterfaceManager::getContainerType(uint32_t container, ULONG* type) {
  CContainerObj* object = nullptr;
  if (!getCtnObjByCtnHandle(container, &object)) return SAR_INVALIDHANDLEERR;
  *type = static_cast<ULONG>(object->containerType);
  return SAR_OK;
}
