/*
 * Sends the initialise command with the PIN and resets the configuration file only once the key
 * reports success, at once or after the button, so a refusal or a wrong PIN leaves that file as it
 * was.
 */
#include "CardLayer.h"
#include "StatusWords.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"

// Initialising the key: a new user PIN, all keys and files wiped.

UKeyError UKeyDeviceV5::initToken(UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  const int sw = c_initDevice(deviceHandle_, pin);
  if (sw == kSwWaitButton) {
    const UKeyError confirmed = waitForConfirmation();
    if (confirmed != UKEY_OK) return confirmed;
    configFile_.resetDeviceConfigFile();
    return UKEY_OK;
  }
  // 0x63C4 is a wrong PIN with 4 tries left; 0x63C0 leaves none and so counts as blocked below.
  if (sw >= 0x63C1 && sw <= 0x63C9) return UKeyError(UKEY_WRONG_PIN, sw);
  if (sw == 0x63C0 || sw == 0x6983) return UKeyError(UKEY_PIN_BLOCKED, sw);
  if (sw == kSwOk) {
    configFile_.resetDeviceConfigFile();
    return UKEY_OK;
  }
  return UKeyError(UKEY_FAIL, sw);
}
