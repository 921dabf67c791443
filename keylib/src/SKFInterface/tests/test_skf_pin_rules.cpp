// The library's PIN character rules and the names of the key's own
// containers.

#include <gtest/gtest.h>

#include <string>

#include "PinRules.h"
#include "RealContainerName.h"

namespace {

// Checks pure text rules by calling the functions directly, with no key plugged and no library
// loaded. Each test walks a table of inputs and expected answers, so a new rule is a new row. In
// the strength table digits, letters and punctuation count as kinds: "abc123" has two and gives 2,
// "ABCdef" is letters alone and gives 1. Lengths outside 6 to 16 give -1.
TEST(SkfPinRules, Intensity) {
  const struct {
    const char* pin;
    int intensity;
  } cases[] = {
      {nullptr, -1},
      {"12345", -1},
      {"12345678901234567", -1},
      {"123456", 1},
      {"abcdef", 1},
      {"ABCdef", 1},
      {"!@#$%^", 1},
      {"abc123", 2},
      {"abc!@#", 2},
      {"123!@#", 2},
      {"abc12!", 3},
      {"ABC12!", 3},
      {"aBc12!", 0},
      {"1234567890123456", 1},
  };
  // Streaming a null char pointer is undefined, so the null row prints a word instead.
  for (const auto& c : cases) EXPECT_EQ(getPinIntensity(c.pin), c.intensity) << (c.pin ? c.pin : "null");
}

// The length travels apart from the text, so a zero byte inside it is judged like other
// characters: the five-byte row is built with an explicit count to keep what follows the zero.
// Length 0 passes with a real pointer but fails with null.
TEST(SkfPinRules, Alphabet) {
  const struct {
    std::string pin;
    size_t length;
    bool valid;
  } cases[] = {
      {"azAZ09", 6, true},
      {"abc def", 7, false},
      {"abc def", 3, true},  // only the first length characters count
      {"abc-1", 5, false},
      {std::string("ab\0cd", 5), 5, false},
      {"\xE4\xB8\xAD", 3, false},
      {"", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isVaildPin(c.pin.data(), c.length), c.valid) << c.pin;
  EXPECT_FALSE(isVaildPin(nullptr, 0));
}

// With a serial given, the name must start with it and carry _RSA or _SM2 somewhere after it, not
// necessarily at the end. Kind 1 turns down a name that kinds 0 and 2 accept; with an empty
// serial, "host_RSA" passes for kind 0 but not for kind 2.
TEST(SkfRealContainerNames, Table) {
  const ByteArray serial("TUVK0123456789AB");
  const struct {
    const char* serial;
    int kind;
    const char* name;
    bool real;
  } cases[] = {
      {"TUVK0123456789AB", 0, "TUVK0123456789AB_RSA", true},
      {"TUVK0123456789AB", 0, "TUVK0123456789AB_SM2", true},
      {"TUVK0123456789AB", 0, "TUVK0123456789AB_RSA_old", true},
      {"TUVK0123456789AB", 0, "TUVK0123456789ABx_SM2", true},
      {"TUVK0123456789AB", 1, "TUVK0123456789AB_SM2", false},
      {"TUVK0123456789AB", 2, "TUVK0123456789AB_SM2", true},
      {"TUVK0123456789AB", 0, "host_RSA", false},
      {"TUVK0123456789AB", 0, "TUVK0123456789AB", false},
      {"TUVK0123456789AB", 0, "_RSATUVK0123456789AB", false},
      {"", 0, "host_RSA", true},
      {"", 2, "host_RSA", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skf::isRealConName(ByteArray(c.serial), c.kind, ByteArray(c.name)), c.real)
        << c.serial << " " << c.kind << " " << c.name;
  EXPECT_EQ(skf::RealContainerName(serial, true), ByteArray("TUVK0123456789AB_SM2"));
  EXPECT_EQ(skf::RealContainerName(serial, false), ByteArray("TUVK0123456789AB_RSA"));
}

}  // namespace
