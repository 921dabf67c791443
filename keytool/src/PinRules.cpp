/*
 * Sorts PIN bytes by plain ASCII ranges, independent of locale, and derives a strength class from
 * the mix. There is no upper length check here.
 */
#include "PinRules.h"

#include <cstring>

bool isVaildPin(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int getPinIntensity(const char* pin) {
  if (pin == nullptr || std::strlen(pin) < static_cast<size_t>(kPinMinLength)) return -1;
  bool lower = false, upper = false, digit = false, other = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pin); *p; ++p) {
    if (*p >= 'a' && *p <= 'z') {
      lower = true;
    } else if (*p >= 'A' && *p <= 'Z') {
      upper = true;
    } else if (*p >= '0' && *p <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  // Both letter cases form one kind, so "AbCdEf" gives 1, "abc123" gives 2, "abc12#" gives 3 and
  // "Abc12#" gives 0.
  const int kinds = ((lower || upper) ? 1 : 0) + (digit ? 1 : 0) + (other ? 1 : 0);
  if (kinds == 1) return 1;
  if (kinds == 2) return 2;
  return (lower && upper) ? 0 : 3;
}
