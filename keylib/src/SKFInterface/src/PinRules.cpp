/*
 * Judges PIN texts by ASCII character ranges, so the locale plays no part. isVaildPin walks
 * exactly the length it is given and leaves limits to its caller, while getPinIntensity measures
 * the text itself.
 */
#include "PinRules.h"

#include <cstring>

namespace {

bool inAlphabet(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

extern "C" bool isVaildPin(const char* pin, size_t length) {
  if (pin == nullptr) return false;
  // A length of 0 passes, so callers check the length separately.
  for (size_t i = 0; i < length; ++i) {
    if (!inAlphabet(pin[i])) return false;
  }
  return true;
}

extern "C" int getPinIntensity(const char* pin) {
  if (pin == nullptr) return -1;
  const size_t length = strnlen(pin, skf::kMaxPinLength + 1);
  if (length < skf::kMinPinLength || length > skf::kMaxPinLength) return -1;
  bool lower = false, upper = false, digit = false, other = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = pin[i];
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  // Letters of both cases count as one kind: "abc123" gives 2, "abc12!" gives 3, and "Abc12!" also
  // reaches 3 but is answered as 0 below.
  const int kinds = int{lower || upper} + int{digit} + int{other};
  if (kinds < 3) return kinds;
  return lower && upper ? 0 : 3;
}
