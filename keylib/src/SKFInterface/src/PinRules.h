#ifndef TUVK_PINRULES_H
#define TUVK_PINRULES_H

// The library's PIN character rules, exported under their plain C names.

#include <cstddef>

#pragma GCC visibility push(default)
extern "C" {
// True when each of the first length characters is a letter (a-z, A-Z) or
// a digit; false for a null text.
bool isVaildPin(const char* pin, size_t length);
// How many kinds of character a PIN mixes: -1 for a null text or a length
// outside 6-16; 1 for one kind (letters, digits or other characters); 2 for
// two kinds; 3 for all three with letters of one case; 0 for all three with
// letters of both cases.
int getPinIntensity(const char* pin);
}
#pragma GCC visibility pop

namespace skf {

constexpr size_t kMinPinLength = 6;
constexpr size_t kMaxPinLength = 16;

}  // namespace skf

#endif
