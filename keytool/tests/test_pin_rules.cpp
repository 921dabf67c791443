// The key tool's PIN alphabet and strength classes.
#include <gtest/gtest.h>

#include <string>

#include "PinRules.h"

namespace {

TEST(PinRules, AlphabetIsLettersAndDigitsOnly) {
  std::string accepted;
  for (int c = 0; c < 256; ++c) {
    if (isVaildPin(static_cast<unsigned char>(c))) accepted += static_cast<char>(c);
  }
  EXPECT_EQ(accepted, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(PinRules, StrengthClasses) {
  struct Case {
    const char* pin;
    int expected;
  };
  const Case cases[] = {
      {nullptr, -1},
      {"", -1},
      {"ab1!x", -1},                 // five bytes, whatever they are
      {"abcdef", 1},                 // letters only
      {"ABCdefGH", 1},               // letters of both cases are one kind
      {"12345678", 1},               // digits only
      {"!@#$%^&*", 1},               // others only
      {"abc123", 2},                 // letters and digits
      {"abc!@#", 2},                 // letters and others
      {"123!@#", 2},                 // digits and others
      {"abc12!", 3},                 // three kinds, one case
      {"ABC12!", 3},
      {"aBc12!", 0},                 // three kinds, both cases
      {"\xe4\xb8\xad" "abc1", 3},    // bytes above 0x7f are others
      {"abcdefghijklmnopqrstuvwxyz0123456789", 2},  // no upper bound
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaA1!", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getPinIntensity(c.pin), c.expected) << (c.pin ? c.pin : "(null)");
  }
}

}  // namespace
