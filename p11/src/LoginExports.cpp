// Login, logout and the PIN.
#include <random>

#include "P11Export.h"
#include "PopupMessages.h"
#include "SessionLookup.h"
#include "SlotFunctions.h"
#include "SlotManage.h"

using p11::SessionCheck;
using p11::SlotManage;
using p11::SlotObject;

namespace {

constexpr CK_ULONG kMinPinLength = 6;
constexpr CK_ULONG kMaxPinLength = 8;
constexpr unsigned kCacheMaterialLength = 16;

UKeyPin PlainPin(CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  UKeyPin holder;
  if (length > 0) holder.setPlainPin(ByteArray(pin, static_cast<unsigned>(length)));
  return holder;
}

// Key material from the key, the offset from our own random source (the
// host's generator is left alone).
void CachePin(SlotObject* slot, const ByteArrayBuffer& material, const UKeyPin& pin) {
  slot->setSm4Key(material.toByteArray());
  std::random_device source;
  slot->setOffset(static_cast<int>(source() % 15));
  slot->cacheUserPin(pin);
}

}  // namespace

extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  // A wrong PIN or one of a wrong length is told in a message that waits for
  // the user; the module lock is let go first.
  p11::PendingMessage message;
  const CK_RV rv = p11::Guarded([&]() -> CK_RV {
    if (userType == CKU_CONTEXT_SPECIFIC) userType = CKU_USER;
    if (userType != CKU_SO && userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    SlotObject* slot = SlotManage::instance().get_slot_from_session(hSession);
    if (slot == nullptr) return CKR_DEVICE_ERROR;
    int index = 0;
    const CK_RV found = slot->getSessionIndex(hSession, &index);
    if (found != CKR_OK) return found;
    p11::SessionObject& session = slot->session(index);
    if ((session.flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (userType == CKU_SO && (session.flags & CKF_RW_SESSION) == 0) return CKR_ARGUMENTS_BAD;
    const bool asUser = userType == CKU_USER;
    if (asUser ? session.userLoggedIn : session.soLoggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    if (asUser ? session.soLoggedIn : session.userLoggedIn) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (ulPinLen < kMinPinLength || ulPinLen > kMaxPinLength) {
      message.pinLengthError();
      return CKR_DATA_LEN_RANGE;
    }
    if (pPin == nullptr) return CKR_ARGUMENTS_BAD;

    // The token calls let go of the module lock (the verification may wait
    // for the user); afterwards the session must still be the one opened.
    // The login is recorded only once both are done, in one step with the
    // PIN cache: a C_Logout meanwhile finds the session not logged in, and
    // no PIN is ever cached on a logged-out session.
    const unsigned opening = slot->opening(index);
    const unsigned pinChanges = slot->pinChanges;
    const SessionCheck stillThere{SlotManage::instance(), slot, index, opening, CKR_DEVICE_ERROR};
    UKeyPin pin = PlainPin(pPin, ulPinLen);
    const UKeyError verified = p11::T_VerifyPin(slot, pin);
    // A failure that removed the slot (the key is gone) stays the login's
    // failure; a session closed meanwhile ends the call as closed.
    CK_RV rv = stillThere();
    if (rv == CKR_SESSION_HANDLE_INVALID || (rv != CKR_OK && verified == UKEY_OK)) return rv;
    if (verified != UKEY_OK) {
      if (verified == UKEY_WRONG_PIN) message.pinErrorTime(verified.statusWord() - 0x63C0);
      return CKR_PIN_INVALID;
    }

    ByteArrayBuffer material(kCacheMaterialLength);
    const UKeyError random = p11::T_GetRandom(slot, kCacheMaterialLength, material);
    rv = stillThere();
    if (rv == CKR_SESSION_HANDLE_INVALID || (rv != CKR_OK && random == UKEY_OK)) return rv;
    // The other user type logged in on this session meanwhile.
    if (asUser ? session.soLoggedIn : session.userLoggedIn) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    // Without the PIN cache's key material the login fails and the session
    // stays as it was.
    if (random != UKEY_OK || material.length() != kCacheMaterialLength) return CKR_RANDOM_NO_RNG;
    (asUser ? session.userLoggedIn : session.soLoggedIn) = true;
    // A PIN changed through the module meanwhile may have made this one old.
    if (slot->pinChanges == pinChanges) CachePin(slot, material, PlainPin(pPin, ulPinLen));
    slot->updateSessionState(index);
    return CKR_OK;
  });
  message.show();
  return rv;
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return p11::Guarded([&]() -> CK_RV {
    SlotObject* slot = SlotManage::instance().get_slot_from_session(hSession);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    int index = 0;
    const CK_RV found = slot->getSessionIndex(hSession, &index);
    if (found != CKR_OK) return found;
    p11::SessionObject& session = slot->session(index);
    if (!session.userLoggedIn) return CKR_USER_NOT_LOGGED_IN;
    session.userLoggedIn = false;
    session.soLoggedIn = false;
    slot->clearPinCache();
    slot->updateSessionState(index);
    return CKR_OK;
  });
}

extern "C" CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) {
  return p11::Guarded([&]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

extern "C" CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                          CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  return p11::Guarded([&]() -> CK_RV {
    if (hSession == 0) return CKR_ARGUMENTS_BAD;
    SlotObject* slot = SlotManage::instance().get_slot_from_session(hSession);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    int index = 0;
    const CK_RV found = slot->getSessionIndex(hSession, &index);
    if (found != CKR_OK) return found;
    if ((ulOldLen > 0 && pOldPin == nullptr) || (ulNewLen > 0 && pNewPin == nullptr)) return CKR_ARGUMENTS_BAD;
    // A PIN the holder cannot carry must not become an empty one, which would
    // send the user to the pop-up.
    if (ulOldLen > UKeyPin::kMaxTextLength || ulNewLen > UKeyPin::kMaxTextLength) return CKR_PIN_LEN_RANGE;
    UKeyPin oldPin = PlainPin(pOldPin, ulOldLen);
    UKeyPin newPin = PlainPin(pNewPin, ulNewLen);
    // Empty PINs are asked in the pop-up, without the module lock. What the
    // key did is the answer, whatever became of the session meanwhile.
    const unsigned opening = slot->opening(index);
    const unsigned cacheChanges = slot->pinCacheChanges();
    const UKeyError changed = p11::T_ChangePin(slot, oldPin, newPin);
    if (changed != UKEY_OK) return CKR_PIN_INCORRECT;
    SlotManage& table = SlotManage::instance();
    if (!table.holds(slot)) return CKR_OK;
    slot->markTokenStale();
    ++slot->pinChanges;
    // The cached old PIN would cost a PIN try at the next on-key signature;
    // a PIN cached meanwhile (a login with the new one) stays.
    if (slot->pinCacheChanges() == cacheChanges) slot->clearPinCache();
    if (!slot->stillOpen(index, opening)) return CKR_OK;
    slot->session(index).clear();
    return CKR_OK;
  });
}
