#ifndef TUVK_POPWIN_PINRULES_H
#define TUVK_POPWIN_PINRULES_H

#include <cstddef>

namespace popwin {

// The PIN that key initialisation sets; a new PIN must differ from it. The
// build setting TUVK_DEFAULT_USER_PIN (target tuvk_default_user_pin).
inline constexpr char kDefaultUserPin[] = TUVK_DEFAULT_USER_PIN;

// One of the 62 PIN characters: a-z, A-Z, 0-9.
bool isVaildPin(unsigned char c);

// -1 for a missing text, a length outside 6-16 or a character outside the
// PIN alphabet; otherwise the number of kinds among lower-case letters,
// upper-case letters and digits, less one (0 to 2).
int getPinIntensity(const char* pin);

}  // namespace popwin

#endif
