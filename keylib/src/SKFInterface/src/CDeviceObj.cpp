/*
 * Carries out device-level requests through the inner token handle and turns the results into SKF
 * codes. Reading information does not store it: the caller passes a successful read to keepInfo,
 * or clears the kept copy with dropInfo.
 */
#include "DevInfoRecord.h"
#include "SkfObjects.h"
#include "TokenApi.h"

ULONG CDeviceObj::getDevInfo(DEVINFO* info, DeviceInfo* read) const {
  if (T_GetInfo(inner_, *read) != UKEY_OK) return SAR_FAIL;
  FillDevInfo(*read, info);
  return SAR_OK;
}

void CDeviceObj::keepInfo(const DeviceInfo& read) {
  lastInfo = read;
  infoKept = true;
}

void CDeviceObj::dropInfo() {
  lastInfo = DeviceInfo();
  infoKept = false;
}

ULONG CDeviceObj::setDevInfo(const char* label) const {
  ByteArray name(label);
  const UKeyError result = T_SetTokenName(inner_, name);
  return static_cast<ULONG>(result.code());
}

ULONG CDeviceObj::initDev() const {
  UKeyPin pin;
  pin.setPlainPin(ByteArray(TUVK_DEFAULT_USER_PIN));
  return T_InitToken(inner_, pin) == UKEY_OK ? SAR_OK : SAR_FAIL;
}
