// The manager's handle lookups and the process's reusable user PIN.

#include "CSkfInterfaceManager.h"
#include "SkfHandles.h"

bool CSkfInterfaceManager::getAppObjByAppHandle(uint32_t application, CApplicationObj** object) {
  CDeviceObj* device = nullptr;
  if (!getDevObjByDevHandle(application & skf::kDeviceMask, &device)) return false;
  return device->getAppObj(application, object);
}

bool CSkfInterfaceManager::getAppObjByCtnHandle(uint32_t container, CApplicationObj** object) {
  return getAppObjByAppHandle(container & skf::kApplicationMask, object);
}

bool CSkfInterfaceManager::getCtnObjByCtnHandle(uint32_t container, CContainerObj** object) {
  CApplicationObj* application = nullptr;
  if (!getAppObjByCtnHandle(container, &application)) return false;
  return application->getCtnObj(container, object);
}

bool CSkfInterfaceManager::getCtnObjByObjHandle(uint32_t key, CContainerObj** object) {
  CApplicationObj* application = nullptr;
  if (!getAppObjByCtnHandle(key, &application)) return false;
  return application->getCtnObj(key & skf::kContainerMask, object);
}

std::shared_ptr<std::recursive_mutex> CSkfInterfaceManager::keyWorkFor(uint32_t handle) {
  CDeviceObj* device = nullptr;
  if (!getDevObjByDevHandle(handle & skf::kDeviceMask, &device)) return nullptr;
  return device->keyWork;
}

CDeviceObj* CSkfInterfaceManager::sameDevice(uint32_t device, uint64_t id) {
  CDeviceObj* object = nullptr;
  return getDevObjByDevHandle(device, &object) && object->id == id ? object : nullptr;
}

CApplicationObj* CSkfInterfaceManager::sameApplication(uint32_t application, uint64_t id) {
  CApplicationObj* object = nullptr;
  return getAppObjByAppHandle(application, &object) && object->id == id ? object : nullptr;
}

CContainerObj* CSkfInterfaceManager::sameContainer(uint32_t container, uint64_t id) {
  CContainerObj* object = nullptr;
  return getCtnObjByCtnHandle(container, &object) && object->id == id ? object : nullptr;
}

UKeyPin CSkfInterfaceManager::userPinFor(const ByteArray& serial) const {
  if (m_userPin.isEmpty() || serial.isEmpty() || m_userPinSerial != serial) return UKeyPin();
  return m_userPin;
}

bool CSkfInterfaceManager::pinVerifiedFor(const ByteArray& serial) const {
  return bVerifyPin && !serial.isEmpty() && m_userPinSerial == serial;
}

void CSkfInterfaceManager::keepUserPin(const UKeyPin& pin, const ByteArray& serial) {
  m_userPin = pin;
  m_userPinSerial = serial;
  bVerifyPin = true;
  ++m_pinVersion;
}

void CSkfInterfaceManager::keepAskedPin(const UKeyPin& pin, const ByteArray& serial) {
  // A verification of another key does not carry over to this PIN.
  if (m_userPinSerial != serial) bVerifyPin = false;
  m_userPin = pin;
  m_userPinSerial = serial;
  ++m_pinVersion;
}

void CSkfInterfaceManager::forgetUserPin() {
  m_userPin = UKeyPin();
  m_userPinSerial.clear();
  bVerifyPin = false;
  ++m_pinVersion;
}
