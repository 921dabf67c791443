/*
 * Checks PIN characters and rates a PIN by the kinds of characters in it, without keeping any
 * state.
 */
#include "PinRules.h"

#include <cstring>

#include "PopupRecords.h"

namespace popwin {

bool isVaildPin(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int getPinIntensity(const char* pin) {
  if (pin == nullptr) return -1;
  const std::size_t length = std::strlen(pin);
  if (length < kPinMinLength || length > kPinMaxLength) return -1;
  bool lower = false, upper = false, digit = false;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(pin[i]);
    if (!isVaildPin(c)) return -1;
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    digit |= c >= '0' && c <= '9';
  }
  // At least six valid characters were seen, so one kind or more is set: "123456" gives 0 and
  // "abc123" gives 1.
  return static_cast<int>(lower) + static_cast<int>(upper) + static_cast<int>(digit) - 1;
}

}  // namespace popwin
