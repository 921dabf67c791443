// The user PIN of an application object: verification, change and the
// PIN's state on the key. The administrator PIN (type 0) is not offered.

#include <cstring>

#include "PinRules.h"
#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

constexpr ULONG kAdminPin = 0;
constexpr ULONG kUserPin = 1;
constexpr ULONG kMaxRetryCount = 6;

// Tries left as the key reports them, also above 6; a count that cannot be
// read (-1) or a device that is gone reads as none.
ULONG retriesLeft(const Handle& device) {
  const int tries = T_GetPinRetryTimes(device);
  return tries < 0 || tries == UKEY_BAD_HANDLE ? 0 : static_cast<ULONG>(tries);
}

}  // namespace

ULONG CApplicationObj::verifyPIN(ULONG type, UKeyPin& pin, ULONG* retryCount) {
  if (!device.isValid()) return SAR_INVALIDHANDLEERR;
  // A PIN that is given is at least six characters long; an empty one asks.
  if (pin.plainLength() > 0 && static_cast<size_t>(pin.plainLength()) < skf::kMinPinLength) return SAR_INVALIDPARAMERR;
  if (type == kAdminPin) return SAR_NOTSUPPORTYETERR;
  const UKeyError result = T_VerifyPin(device, pin);
  if (result == UKEY_OK) {
    login.state = 1;
    login.pin = pin;
    *retryCount = kMaxRetryCount;
    return SAR_OK;
  }
  *retryCount = retriesLeft(device);
  login.reset();
  return static_cast<ULONG>(result.code());
}

ULONG CApplicationObj::changPIN(ULONG type, const char* oldPin, const char* newPin, ULONG* retryCount) {
  if (!device.isValid()) return SAR_INVALIDHANDLEERR;
  login.reset();
  if (type != kUserPin) return SAR_NOTSUPPORTYETERR;
  UKeyPin oldForm, newForm;
  if (oldPin != nullptr && newPin != nullptr) {
    if (std::strlen(oldPin) < skf::kMinPinLength || std::strlen(newPin) < skf::kMinPinLength ||
        std::strstr(newPin, TUVK_DEFAULT_USER_PIN) != nullptr)
      return SAR_INVALIDPARAMERR;
    oldForm = oldPin;
    newForm = newPin;
  }
  const UKeyError result = T_ChangePin(device, false, oldForm, newForm);
  *retryCount = retriesLeft(device);
  return static_cast<ULONG>(result.code());
}

ULONG CApplicationObj::getPinInfo(ULONG type, ULONG* maxRetry, ULONG* remainRetry, BOOL* defaultPin) const {
  if (!device.isValid()) return SAR_INVALIDHANDLEERR;
  if (type == kAdminPin) return SAR_NOTSUPPORTYETERR;
  bool isDefault = false;
  if (T_IsDefaultPin(device, isDefault) != UKEY_OK) return SAR_FAIL;
  const int tries = T_GetPinRetryTimes(device);
  // -1: the key's count cannot be read; the bad-handle code: the device is
  // gone. Any other answer is the key's count as it stands, also above 6.
  if (tries < 0 || tries == UKEY_BAD_HANDLE) return SAR_UNKNOWNERR;
  // The whole BOOL: one byte would leave the caller's other bytes standing.
  *defaultPin = isDefault ? TRUE : FALSE;
  *remainRetry = static_cast<ULONG>(tries);
  *maxRetry = kMaxRetryCount;
  return SAR_OK;
}
