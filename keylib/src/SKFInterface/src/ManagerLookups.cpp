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
}

void CSkfInterfaceManager::keepAskedPin(const UKeyPin& pin, const ByteArray& serial) {
  // A verification of another key does not carry over to this PIN.
  if (m_userPinSerial != serial) bVerifyPin = false;
  m_userPin = pin;
  m_userPinSerial = serial;
}

void CSkfInterfaceManager::forgetUserPin() {
  m_userPin = UKeyPin();
  m_userPinSerial.clear();
  bVerifyPin = false;
}
