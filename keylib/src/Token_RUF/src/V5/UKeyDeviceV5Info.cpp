/*
 * Answers questions about the key and changes its settings, by card commands and through the
 * configuration file. Device information is read from the key once and kept in deviceInfo_, while
 * the label is fetched from the configuration file on each query. The _inner variants take no
 * lock; methods that already hold it use them.
 */
#include "CardLayer.h"
#include "StatusWords.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"

// Device information, token name, random numbers, PIN state and the settings
// kept on the key or in the device.

UKeyError UKeyDeviceV5::getDeviceInfo_inner(DeviceInfo& info) {
  if (!deviceInfo_.filled) {
    // Read into a local first: a failed command leaves deviceInfo_ untouched, and the next call
    // asks the key again.
    DeviceInfo read;
    const int sw = c_getDeviceInfo(deviceHandle_, read);
    if (sw != kSwOk) return UKeyError(UKEY_DEVINFO_FAILED, sw);
    deviceInfo_ = read;
  }
  ByteArrayBuffer label(64);
  if (!configFile_.getTokenName(label)) return UKEY_TOKEN_NAME_FAILED;
  deviceInfo_.label = label;
  info = deviceInfo_;
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::getDeviceInfo(DeviceInfo& info) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  return getDeviceInfo_inner(info);
}

UKeyError UKeyDeviceV5::setTokenName(ByteArray& name) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  if (!configFile_.setTokenName(name)) return UKEY_FAIL;
  deviceInfo_.label = name;
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::getRandom(int n, ByteArray& out) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  const int sw = c_getRandom(deviceHandle_, n, out);
  return sw == kSwOk ? UKeyError(UKEY_OK) : UKeyError(UKEY_RANDOM_FAILED, sw);
}

void UKeyDeviceV5::SetDEZO(bool& directLink) { directLink_ = directLink ? 1 : 0; }

namespace {

// Tries left from the key's answer to the retry query: 6983 blocked, 63Cn n
// tries up to highest; anything else -1.
int triesFrom(int sw, int highest) {
  if (sw == 0x6983) return 0;
  // 0x63C3 minus 0x63C0 gives 3 tries. With highest 6 the last accepted answer is 0x63C6; 0x63C7
  // counts as a failure.
  if (sw >= 0x63C0 && sw <= 0x63C0 + highest) return sw - 0x63C0;
  return UKEY_FAIL;
}

}  // namespace

// The reference is 1 for the user PIN and 2 for the other one, the same numbers AuthObjectV5 is
// given. A negative result means the count is unknown, which the PIN loops treat as a failure and
// not as a blocked PIN.
int UKeyDeviceV5::getPinRetryTimes_inner(bool user) {
  if (!connected()) return UKEY_FAIL;
  return triesFrom(c_getPinRetryTimes(deviceHandle_, user ? 1 : 2), 6);
}

int UKeyDeviceV5::getPinRetryTimes(bool user) {
  LockGuard lock;
  if (!connected()) return UKEY_FAIL;
  return triesFrom(c_getPinRetryTimes(deviceHandle_, user ? 1 : 2), 10);
}

UKeyError UKeyDeviceV5::isDefaultPin(bool& isDefault) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  const int sw = c_isDefaultPin(deviceHandle_, isDefault);
  return UKeyError(sw == kSwOk ? UKEY_OK : UKEY_FAIL, sw);
}

UKeyError UKeyDeviceV5::setLanguageAndCharset(unsigned char language, unsigned char charset) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  const int sw = c_setLanguage(deviceHandle_, language, charset);
  return sw == kSwOk ? UKeyError(UKEY_OK) : UKeyError(UKEY_BAD_ARGUMENT, sw);
}

UKeyError UKeyDeviceV5::setQuickLoginConfig(bool on) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  return configFile_.setQuickLoginFlag(on);
}

UKeyError UKeyDeviceV5::getQuickLoginConfig(bool& on) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  return configFile_.getQuickLoginFlag(on);
}

UKeyError UKeyDeviceV5::setCacheFlag(bool on) {
  // The flag is held in memory as well as in the configuration file; getCacheFlag answers from the
  // member alone.
  cacheFlag_ = on ? 1 : 0;
  configFile_.setCacheFlag(on);
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::getCacheFlag(bool* on) {
  if (on == nullptr) return UKEY_BAD_ARGUMENT;
  *on = cacheFlag_ != 0;
  return UKEY_OK;
}
