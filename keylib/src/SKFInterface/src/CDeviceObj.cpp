#include "DevInfoRecord.h"
#include "SkfObjects.h"
#include "TokenApi.h"

ULONG CDeviceObj::getDevInfo(DEVINFO* info) const {
  DeviceInfo source;
  if (T_GetInfo(inner_, source) != UKEY_OK) return SAR_FAIL;
  FillDevInfo(source, info);
  return SAR_OK;
}

void CDeviceObj::keepInfo(const DeviceInfo& read) {
  DEVINFO record{};
  FillDevInfo(read, &record);
  lastInfo = record;
  infoKept = true;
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
