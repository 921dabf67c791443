/*
 * Obtains the user PIN from the caller, the cache or a pop-up and has the key verify or change it,
 * asking again after a wrong entry in the pop-up. The pop-up gets a request from getProtectKey,
 * and its answer is kept with the challenge from that request. AuthObjectV5 talks to the key; when
 * it reports UKEY_WAIT_BUTTON, pollButton waits for the user and pinButtonResult translates the
 * final status word. verifyPin, changePin and reloadPin take the lock and check the connection
 * before this work starts.
 */
#include <chrono>
#include <thread>

#include "AuthObjectV5.h"
#include "CardLayer.h"
#include "KeyShm.h"
#include "StatusWords.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"
#include "UtilForUI.h"

// The user PIN: asked through the pop-up, verified and changed on the key,
// with the key's button where it demands one.

namespace {

const int kMessagePauseMs = 500;  // before each tries message and after a button success
const int kButtonPollMs = 100;
// 16 bytes of challenge and 128 of modulus.
const unsigned kProtectKeyLength = 144;  // challenge and PIN transport modulus

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What the key answered once its button was pressed or refused, for a PIN.
UKeyError pinButtonResult(int sw, bool change) {
  // The status word stays in the error because triesIn reads the count from it: 0x63C2 becomes
  // UKEY_WRONG_PIN with 2 tries left. 0x63C0 has none left and is reported as blocked.
  if (sw >= 0x63C1 && sw <= 0x63C5) return UKeyError(UKEY_WRONG_PIN, sw);
  if (sw == 0x63C0 || sw == 0x6983) return UKeyError(UKEY_PIN_BLOCKED, sw);
  if (sw == kSwOk) return UKeyError(UKEY_OK, sw);
  if (change && sw == 0x6A87) return UKeyError(UKEY_SW_6A87, sw);
  return UKeyError(UKEY_FAIL, sw);
}

// Meaningful only for an error whose status word is 0x63Cn.
int triesIn(const UKeyError& wrongPin) { return wrongPin.statusWord() - 0x63C0; }

}  // namespace

// The PIN cache is written and read with this serial number, so the device information is fetched
// here if it isn't there yet.
ByteArray UKeyDeviceV5::keySerial() {
  if (!deviceInfo_.filled) {
    DeviceInfo info;
    getDeviceInfo_inner(info);
  }
  return deviceInfo_.serialNumber.toByteArray();
}

// Blocks until the key answers something other than "wait", with no time limit of its own. The
// result is a raw status word, not an error code.
int UKeyDeviceV5::pollButton() {
  ByteArray answer;
  int sw;
  while ((sw = getUserOperator(answer)) == kSwWaitButton) pause(kButtonPollMs);
  return sw;
}

// Fills working in one of two forms: the plain characters on a direct link, otherwise the pop-up's
// block together with the challenge it answers. A pop-up code other than 0 is returned unchanged,
// and working is then left as it came.
UKeyError UKeyDeviceV5::askUserPin(UKeyPin& working) {
  ByteArrayBuffer request(256);
  if (getProtectKey(request) != UKEY_OK || request.length() != kProtectKeyLength) return UKEY_FAIL;
  const ByteArray challenge(request.data(), 16);
  ByteArrayBuffer reply(256);
  bool link = directLink();
  const int rc = UtilForUI().showUiForInputPin(request.toByteArray(), reply, link);
  if (rc != 0) return rc;
  if (link) {
    // The direct-link pop-up answers the characters; they are cached for
    // the user's other processes.
    const ByteArray characters = reply.toByteArray();
    UKeyPin cached;
    cached.setProtectedText(characters);
    // Cached before the key has checked the PIN; getUserPinAndVerify removes it again if the key
    // calls it wrong.
    write_to_shm(cached, keySerial());
    working.setPlainPin(characters);
  } else {
    working.setPopupBlock(reply.toByteArray(), challenge, 0);
  }
  return UKEY_OK;
}

// With first set, the old PIN is the built-in default and the user enters only the new one;
// otherwise the pop-up asks for both. Both blocks answer the same request and therefore share one
// challenge.
UKeyError UKeyDeviceV5::askChangedPins(bool first, UKeyPin& workingOld, UKeyPin& workingNew) {
  ByteArrayBuffer request(256);
  if (getProtectKey(request) != UKEY_OK || request.length() != kProtectKeyLength) return UKEY_FAIL;
  const ByteArray challenge(request.data(), 16);
  bool link = directLink();
  UtilForUI ui;
  ByteArrayBuffer newBlock(256);
  if (first) {
    workingOld.setPlainPin(ByteArray(TUVK_DEFAULT_USER_PIN));
    const int rc = ui.showUiForChangeInitPin(request.toByteArray(), newBlock, link);
    if (rc != 0) return rc;
  } else {
    ByteArrayBuffer oldBlock(256);
    const int rc = ui.showUiForChangePin(request.toByteArray(), oldBlock, newBlock, link);
    if (rc != 0) return rc;
    workingOld.setPopupBlock(oldBlock.toByteArray(), challenge, 0);
  }
  workingNew.setPopupBlock(newBlock.toByteArray(), challenge, 0);
  return UKEY_OK;
}

// With clearOnFailure any failure, a cancelled pop-up included, empties the caller's PIN. The next
// call with that object then turns to the cache or the pop-up instead of sending the same PIN
// again.
UKeyError UKeyDeviceV5::userPin(UKeyPin& pin, bool clearOnFailure) {
  const UKeyError rc = getUserPinAndVerify(pin);
  if (rc != UKEY_OK && clearOnFailure) pin = UKeyPin();
  return rc;
}

// Each round starts by asking the key for the tries left, so a PIN already blocked is not sent at
// all. Only a PIN typed into the pop-up gets another round after a wrong answer. The caller's pin
// is overwritten on success alone, with the form the key accepted.
UKeyError UKeyDeviceV5::getUserPinAndVerify(UKeyPin& pin) {
  UtilForUI ui;
  bool link = directLink();
  AuthObjectV5 user(this, 1);
  for (;;) {
    const int tries = getPinRetryTimes_inner(true);
    if (tries < 0) return UKEY_FAIL;
    if (tries == 0) {
      ui.showPinRetryTimes(0, link);
      return UKEY_PIN_BLOCKED;
    }
    // A PIN from the caller or from the cache is tried once; the caller's
    // PIN takes a cached one only once the key accepted it.
    UKeyPin working;
    bool supplied = !pin.isEmpty();
    if (supplied) {
      working = pin;
    } else if (link && read_from_shm(working, keySerial()) == 0) {
      supplied = true;
    } else {
      const UKeyError asked = askUserPin(working);
      if (asked != UKEY_OK) return asked;
    }
    // The direct-link key takes the characters.
    if (link && working.form() == UKeyPin::kSm4Protected) working.setPlainPin(working.getPlainPin());

    UKeyError rc = user.verifyPin(working);
    // The key wants its button before it decides. tries is the count read before this attempt; the
    // outcome is known only once pollButton returns, and the tips are closed whatever it is.
    if (rc == UKEY_WAIT_BUTTON) {
      if (ui.showTipsForLastTwoTimes(tries, link) != 0) return UKEY_CANCELLED;
      rc = pinButtonResult(pollButton(), false);
      ui.closeTips(link);
      if (rc == UKEY_OK) pause(kMessagePauseMs);
    } else if (rc == UKEY_PIN_BLOCKED) {
      pause(kMessagePauseMs);
    }
    if (rc == UKEY_PIN_BLOCKED) {
      ui.showPinRetryTimes(0, link);
      return rc;
    }
    if (rc == UKEY_WRONG_PIN) {
      // Never a stale PIN in the cache.
      if (link) remove_pin_cache();
      if (supplied) return rc;
      pause(kMessagePauseMs);
      // After 0x63C2 the message shows 2 tries. A non-zero answer from the pop-up ends the loop
      // with that code.
      const int shown = ui.showPinRetryTimes(triesIn(rc), link);
      if (shown != 0) return shown;
      continue;
    }
    if (rc == UKEY_OK) pin = working;
    return rc;
  }
}

// The caller gives both PINs or neither; one alone is refused. The tries are read from the key
// once, before the loop, and carried on in the local counter. Neither of the caller's PIN objects
// is modified, not even after a successful change.
UKeyError UKeyDeviceV5::getUserPinAndChange(bool first, UKeyPin& oldPin, UKeyPin& newPin) {
  int tries = getPinRetryTimes_inner(true);
  if (tries < 0) return UKEY_FAIL;
  if (oldPin.isEmpty() != newPin.isEmpty()) return UKEY_BAD_ARGUMENT;
  const bool supplied = !oldPin.isEmpty();
  UtilForUI ui;
  bool link = directLink();
  AuthObjectV5 user(this, 1);
  // A wrong or blocked PIN after a check: the tries message. True to ask
  // again; else `result` is what to return.
  auto askAgainAfter = [&](const UKeyError& rc, UKeyError& result) {
    result = rc;
    if (rc == UKEY_PIN_BLOCKED) {
      pause(kMessagePauseMs);
      ui.showPinRetryTimes(0, link);
      return false;
    }
    if (supplied) return false;
    pause(kMessagePauseMs);
    // The captured counter must stay current: the next round uses it to detect a blocked PIN and
    // to decide on the separate check of the old one.
    tries = triesIn(rc);
    const int shown = ui.showPinRetryTimes(tries, link);
    if (shown != 0) result = shown;
    return shown == 0;
  };
  for (;;) {
    if (tries == 0) {
      ui.showPinRetryTimes(0, link);
      return UKEY_PIN_BLOCKED;
    }
    UKeyPin workingOld, workingNew;
    if (supplied) {
      workingOld = oldPin;
      workingNew = newPin;
    } else {
      const UKeyError asked = askChangedPins(first, workingOld, workingNew);
      if (asked != UKEY_OK) return asked;
    }
    if (workingOld.isEmpty() || workingNew.isEmpty()) workingOld = workingNew = UKeyPin();

    // With one or two tries left the old PIN is checked by itself first.
    if (tries == 1 || tries == 2) {
      // With three or more tries this check is skipped, and a wrong old PIN shows up only in the
      // result of changePin.
      UKeyError rc = user.verifyPin(workingOld);
      if (rc == UKEY_WAIT_BUTTON) {
        if (ui.showTipsForLastTwoTimes(tries, link) != 0) return UKEY_CANCELLED;
        rc = pinButtonResult(pollButton(), false);
        ui.closeTips(link);
      }
      if (rc == UKEY_WRONG_PIN || rc == UKEY_PIN_BLOCKED) {
        UKeyError result;
        if (askAgainAfter(rc, result)) continue;
        return result;
      }
      if (rc != UKEY_OK) return rc;
    }

    UKeyError rc = user.changePin(workingOld, workingNew);
    if (rc == UKEY_WAIT_BUTTON) {
      if (ui.showTipsForChangePin(link) != 0) return UKEY_CANCELLED;
      rc = pinButtonResult(pollButton(), true);
      ui.closeTips(link);
      if (rc == UKEY_WRONG_PIN || rc == UKEY_PIN_BLOCKED) {
        UKeyError result;
        if (askAgainAfter(rc, result)) continue;
        return result;
      }
    } else if (rc == UKEY_WRONG_PIN) {
      // Without the button step the counter is lowered by hand, from 5 to 4 for example, instead
      // of being taken from the status word.
      tries -= 1;
      if (supplied) return rc;
      pause(kMessagePauseMs);
      const int shown = ui.showPinRetryTimes(tries, link);
      if (shown != 0) return shown;
      continue;
    }
    // A cached PIN of this key is the old one now: it would cost a try.
    if (rc == UKEY_OK && link) remove_pin_cache();
    return rc;
  }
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
  // Reference 2 is the admin PIN and 1 the user PIN. The admin PIN has to be accepted first; if it
  // isn't, the reload is never sent.
  const UKeyError rc = AuthObjectV5(this, 2).verifyPin(adminPin);
  if (rc != UKEY_OK) return rc;
  const UKeyError reloaded = AuthObjectV5(this, 1).reload(userPin);
  return reloaded == UKEY_WAIT_BUTTON ? UKeyError(UKEY_OK, reloaded.statusWord()) : reloaded;
}

// Passes on the card's raw status word; the static overload below translates it into error codes.
int UKeyDeviceV5::getUserOperator(ByteArray& answer) {
  if (!connected()) return UKEY_BAD_HANDLE;
  return c_getUserOperator(deviceHandle_, answer);
}

// One polling step for waitForConfirmation. While the button is pending it returns
// UKEY_WAIT_BUTTON and changes nothing. The final answer replaces confirmedAnswer_, and the
// outcome goes to lastError_ with its status word, since the returned code alone would lose it.
// device must point to a UKeyDeviceV5, as a cast from void* can't check that.
int UKeyDeviceV5::getUserOperator(void* device) {
  auto* self = static_cast<UKeyDeviceV5*>(device);
  if (self == nullptr) return UKEY_FAIL;
  ByteArray answer;
  const int sw = self->getUserOperator(answer);
  if (sw == kSwWaitButton) return UKEY_WAIT_BUTTON;
  self->confirmedAnswer_.clear();
  self->confirmedAnswer_.append(answer);
  UKeyError result;
  // 0x6988 is treated as a wrong PIN as well, though it carries no count of tries.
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
