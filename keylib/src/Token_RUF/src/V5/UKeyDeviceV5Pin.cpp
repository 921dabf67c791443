#include "AuthObjectV5.h"
#include "CardLayer.h"
#include "StatusWords.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"

// The user PIN, for PINs the caller supplies, and the button poll.

UKeyError UKeyDeviceV5::userPin(UKeyPin& pin, bool clearOnFailure) {
  const UKeyError rc = getUserPinAndVerify(pin);
  if (rc != UKEY_OK && clearOnFailure) pin = UKeyPin();
  return rc;
}

UKeyError UKeyDeviceV5::getUserPinAndVerify(UKeyPin& pin) {
  const int tries = getPinRetryTimes_inner(true);
  if (tries < 0) return UKEY_FAIL;
  if (tries == 0) return UKEY_PIN_BLOCKED;
  if (pin.isEmpty()) return UKEY_POPUP_FAILED;
  return AuthObjectV5(this, 1).verifyPin(pin);
}

UKeyError UKeyDeviceV5::getUserPinAndChange(bool, UKeyPin& oldPin, UKeyPin& newPin) {
  const int tries = getPinRetryTimes_inner(true);
  if (tries < 0) return UKEY_FAIL;
  if (tries == 0) return UKEY_PIN_BLOCKED;
  if (oldPin.isEmpty() || newPin.isEmpty()) return UKEY_POPUP_FAILED;
  return AuthObjectV5(this, 1).changePin(oldPin, newPin);
}

UKeyError UKeyDeviceV5::verifyPin(UKeyPin& pin, bool) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  return userPin(pin, true);
}

UKeyError UKeyDeviceV5::changePin(bool first, UKeyPin& oldPin, UKeyPin& newPin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  return getUserPinAndChange(first, oldPin, newPin);
}

UKeyError UKeyDeviceV5::reloadPin(UKeyPin& adminPin, UKeyPin& userPin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  const UKeyError rc = AuthObjectV5(this, 2).verifyPin(adminPin);
  if (rc != UKEY_OK) return rc;
  const UKeyError reloaded = AuthObjectV5(this, 1).reload(userPin);
  return reloaded == UKEY_WAIT_BUTTON ? UKeyError(UKEY_OK, reloaded.statusWord()) : reloaded;
}

int UKeyDeviceV5::getUserOperator(ByteArray& answer) {
  if (!connected()) return UKEY_BAD_HANDLE;
  return c_getUserOperator(deviceHandle_, answer);
}

int UKeyDeviceV5::getUserOperator(void* device) {
  auto* self = static_cast<UKeyDeviceV5*>(device);
  if (self == nullptr) return UKEY_FAIL;
  ByteArray answer;
  const int sw = self->getUserOperator(answer);
  if (sw == kSwWaitButton) return UKEY_WAIT_BUTTON;
  self->confirmedAnswer_.clear();
  self->confirmedAnswer_.append(answer);
  UKeyError result;
  if ((sw >= 0x63C1 && sw <= 0x63C9) || sw == 0x6988) {
    result = UKeyError(UKEY_WRONG_PIN, sw);
  } else {
    result = mapStatus(sw,
                       {{kSwOk, UKEY_OK},
                        {0x63C0, UKEY_PIN_BLOCKED},
                        {0x6983, UKEY_PIN_BLOCKED},
                        {0x6987, UKEY_SW_6987},
                        {0x6A86, UKEY_SW_6A86},
                        {0x6A87, UKEY_SW_6A87},
                        {0x10000040, UKEY_BUTTON_TRANSPORT}},
                       UKEY_FAIL);
  }
  self->lastError_ = result;
  return result.code();
}
