// The PIN functions of the SKF interface. PINs from callers are read, never
// changed in place.

#include <cstring>
#include <string>

#include "PinRules.h"
#include "SkfExport.h"
#include "UKeyError.h"

namespace {

constexpr ULONG kAdminPin = 0;
constexpr ULONG kUserPin = 1;
// A PIN text this long no longer fits the PIN holder once protected.
constexpr size_t kMaxPinText = 511;
// A host that passes this marker passes no PIN: the cached one, else the
// pop-up.
const std::string kDefaultPinMarker = std::string("\x01\x08") + TUVK_DEFAULT_USER_PIN;

// Any PIN type other than 0 or 1 is refused before a handle is looked up.
bool validType(ULONG type) { return type == kAdminPin || type == kUserPin; }

// Turns the two token statuses a host must tell apart, wrong PIN and blocked PIN, into their SKF
// codes. Every other value passes through unchanged, SAR_OK and codes that are already SKF codes
// included.
ULONG pinResult(ULONG result) {
  if (result == static_cast<ULONG>(UKEY_WRONG_PIN)) return SAR_PIN_INCORRECT;
  if (result == static_cast<ULONG>(UKEY_PIN_BLOCKED)) return SAR_PIN_LOCKED;
  return result;
}

// Folds only the ASCII letters A-Z, whatever the locale: "Ab12X" becomes "ab12x". It works on a
// copy, so the caller's text stays as it was.
std::string lowerCase(const char* text, size_t length) {
  std::string copy(text, length);
  for (char& c : copy) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return copy;
}

// Length, alphabet and default-PIN rules of a PIN change; SAR_OK when both
// PINs pass.
ULONG checkNewPins(const std::string& oldPin, const std::string& newPin) {
  // Two separate loops fix which error wins: a bad length in either PIN is reported before a bad
  // character in either. An old PIN with a symbol and a new PIN of 5 characters gives
  // SAR_PIN_LEN_RANGE, not SAR_PIN_INVALID.
  for (const std::string* pin : {&oldPin, &newPin}) {
    if (pin->size() < skf::kMinPinLength || pin->size() > skf::kMaxPinLength) return SAR_PIN_LEN_RANGE;
  }
  for (const std::string* pin : {&oldPin, &newPin}) {
    if (!isVaildPin(pin->c_str(), pin->size())) return SAR_PIN_INVALID;
  }
  // The new PIN arrives here already in lower case, so the comparison is made with that form.
  if (newPin == TUVK_DEFAULT_USER_PIN) return SAR_PIN_INVALID;
  return SAR_OK;
}

}  // namespace

extern "C" ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr || pulRetryCount == nullptr || !validType(ulPINType)) return SAR_INVALIDPARAMERR;
    // Looks at no more than 512 bytes, so a text without a zero byte is not read without end. 511
    // characters pass, 512 are refused.
    if (szPIN != nullptr && strnlen(szPIN, kMaxPinText + 1) > kMaxPinText) return SAR_INVALIDPARAMERR;
    // A null PIN and the marker text both become a null pointer, the one form in which the manager
    // is told that no PIN was given.
    const char* pin = (szPIN == nullptr || kDefaultPinMarker == szPIN) ? nullptr : szPIN;
    return pinResult(skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.verifyPIN(h, ulPINType, pin, pulRetryCount);
    }));
  });
}

extern "C" ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN,
                               ULONG* pulRetryCount) {
  return skf::Guarded([&]() -> ULONG {
    // Both PINs or neither: a call with just one of them is an argument error, while two nulls are
    // passed on as nulls.
    if (hApplication == nullptr || pulRetryCount == nullptr || !validType(ulPINType) ||
        (szOldPIN == nullptr) != (szNewPIN == nullptr))
      return SAR_INVALIDPARAMERR;
    std::string oldPin, newPin;
    const bool given = szOldPIN != nullptr;
    if (given) {
      // Reading stops at 17 characters, one above the limit. A longer PIN is thus cut to 17, which
      // is still too long for checkNewPins, so it is refused and never shortened into a valid one.
      oldPin = lowerCase(szOldPIN, strnlen(szOldPIN, skf::kMaxPinLength + 1));
      newPin = lowerCase(szNewPIN, strnlen(szNewPIN, skf::kMaxPinLength + 1));
      const ULONG checked = checkNewPins(oldPin, newPin);
      if (checked != SAR_OK) return checked;
    }
    return pinResult(skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      // The pointers reach into oldPin and newPin, which live in the enclosing lambda and so
      // outlast this call.
      return m.changPIN(h, ulPINType, given ? oldPin.c_str() : nullptr, given ? newPin.c_str() : nullptr,
                        pulRetryCount);
    }));
  });
}

extern "C" ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr || pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr ||
        pbDefaultPin == nullptr || !validType(ulPINType))
      return SAR_INVALIDPARAMERR;
    // The result is returned as it comes, without pinResult, because this function checks no PIN.
    return skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.getPINInfo(h, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
    });
  });
}

extern "C" ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hApplication, [](CSkfInterfaceManager& m, uint32_t h) { return m.clearSecureState(h); });
  });
}

// No administrator PIN is offered.
extern "C" ULONG SKF_UnblockPIN(HAPPLICATION, LPSTR, LPSTR, ULONG*) { return SAR_NOTSUPPORTYETERR; }
