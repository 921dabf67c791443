/*
 * Sends PIN commands for the object's id and translates the key's status words into result codes.
 * Verification has its own table because its words carry the retry counter, while reload and
 * change share one.
 */
#include "AuthObjectV5.h"

#include "CardLayer.h"
#include "StatusWords.h"
#include "UKeyDevice.h"

namespace {

// PIN changes and reloads share these refusals.
UKeyError pinUpdateResult(int sw, std::initializer_list<StatusCode> extra) {
  // The caller's entries are searched first and so win over the shared table; changePin() uses
  // this to report 0x6988 as a wrong PIN.
  for (const StatusCode& entry : extra) {
    if (entry.statusWord == sw) return UKeyError(entry.code, sw);
  }
  return mapStatus(sw,
                   {{0x6987, UKEY_SW_6987},
                    {0x6A86, UKEY_SW_6A86},
                    {0x6A87, UKEY_SW_6A87},
                    {kSwWaitButton, UKEY_WAIT_BUTTON},
                    {kSwOk, UKEY_OK}},
                   UKEY_FAIL);
}

}  // namespace

UKeyError AuthObjectV5::verifyPin(const UKeyPin& pin) {
  const int sw = c_verifyPin(getDevice()->getDeviceHandle(), static_cast<unsigned char>(getSoId()), pin);
  // The last digit is the number of tries left: 0x63C3 means three, readable through statusWord().
  // With none left, 0x63C0 falls through to the blocked case.
  if (sw >= 0x63C1 && sw <= 0x63C5) return UKeyError(UKEY_WRONG_PIN, sw);
  return mapStatus(
      sw, {{0x63C0, UKEY_PIN_BLOCKED}, {0x6983, UKEY_PIN_BLOCKED}, {kSwWaitButton, UKEY_WAIT_BUTTON}, {kSwOk, UKEY_OK}},
      UKEY_FAIL);
}

UKeyError AuthObjectV5::reload(const UKeyPin& pin) {
  return pinUpdateResult(c_reloadPin(getDevice()->getDeviceHandle(), static_cast<unsigned char>(getSoId()), pin), {});
}

UKeyError AuthObjectV5::changePin(const UKeyPin& oldPin, const UKeyPin& newPin) {
  const int sw = c_changePin(getDevice()->getDeviceHandle(), static_cast<unsigned char>(getSoId()), oldPin, newPin);
  return pinUpdateResult(sw, {{0x6988, UKEY_WRONG_PIN}});
}

bool AuthObjectV5::isDefaultPin() {
  bool isDefault = false;
  return c_isDefaultPin(getDevice()->getDeviceHandle(), isDefault) == kSwOk && isDefault;
}
