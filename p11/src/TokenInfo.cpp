#include "TokenInfo.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "SlotFunctions.h"

namespace p11 {

namespace {

// Serial text once, and the PIN state flags while they are stale; the flags
// to answer with in *flags. The key is read with the module lock let go: a
// mark made meanwhile (a PIN change) is newer than this reading, which then
// answers this call only and leaves the flags stale.
bool RefreshTokenState(SlotObject* slot, CK_FLAGS* flags) {
  if (slot->serial.isEmpty()) {
    DeviceInfo info;
    if (T_GetInfo(slot, info) != UKEY_OK) return false;
    slot->serial = info.serialNumber.toByteArray();
  }
  if (!slot->tokenFlagsStale) {
    *flags = slot->pinStateFlags;
    return true;
  }
  const unsigned mark = slot->tokenStaleMarks;
  const int tries = T_GetPinRetryTimes(slot);
  if (tries < 0) return false;
  *flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  if (tries <= 5) *flags |= CKF_USER_PIN_COUNT_LOW;
  if (tries == 1) *flags |= CKF_USER_PIN_FINAL_TRY;
  if (tries == 0) *flags |= CKF_USER_PIN_LOCKED;
  if (slot->tokenStaleMarks == mark) {
    slot->pinStateFlags = *flags;
    slot->tokenFlagsStale = false;
  }
  return true;
}

}  // namespace

void PadField(unsigned char* field, std::size_t width, const char* text, std::size_t length) {
  std::memset(field, ' ', width);
  std::memcpy(field, text, length < width ? length : width);
}

void PadField(unsigned char* field, std::size_t width, const char* text) {
  PadField(field, width, text, std::strlen(text));
}

bool ZQ_GetTokenInfo(SlotObject* slot, CK_TOKEN_INFO* info) {
  CK_FLAGS pinState = 0;
  if (!RefreshTokenState(slot, &pinState)) return false;
  PadField(info->label, sizeof(info->label), "");
  PadField(info->manufacturerID, sizeof(info->manufacturerID), "TUVK VANT");
  PadField(info->model, sizeof(info->model), "USB Key");
  std::size_t serialLength = 0;
  while (serialLength < slot->serial.length() && slot->serial[serialLength] != 0) ++serialLength;
  PadField(info->serialNumber, sizeof(info->serialNumber), reinterpret_cast<const char*>(slot->serial.data()),
           serialLength);
  info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED | pinState;
  info->ulMaxSessionCount = 0;
  info->ulSessionCount = static_cast<CK_ULONG>(slot->openSessions);
  info->ulMaxRwSessionCount = 0;
  info->ulRwSessionCount = static_cast<CK_ULONG>(slot->openSessions);
  info->ulMaxPinLen = 8;
  info->ulMinPinLen = 6;
  info->ulTotalPublicMemory = 10240;
  info->ulFreePublicMemory = 0;
  info->ulTotalPrivateMemory = 10240;
  info->ulFreePrivateMemory = 0;
  info->hardwareVersion = {3, 0};
  info->firmwareVersion = {2, 0};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d00", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::memcpy(info->utcTime, stamp, sizeof(info->utcTime));
  return true;
}

}  // namespace p11
