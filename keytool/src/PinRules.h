// The key tool's PIN rules: 6 to 8 characters from a-z, A-Z and 0-9, and
// the strength classes of a new PIN. (The pop-up and the device core keep
// rules of their own.)
#ifndef TUVK_KEYTOOL_PIN_RULES_H
#define TUVK_KEYTOOL_PIN_RULES_H

constexpr int kPinMinLength = 6;
constexpr int kPinMaxLength = 8;
// The caller's buffers that receive a confirmed PIN.
constexpr int kPinBufferSize = 64;

// Whether the byte belongs to the PIN alphabet.
bool isVaildPin(unsigned char c);

// Strength class of a zero-terminated PIN: -1 no text or fewer than 6 bytes;
// otherwise by the kinds of bytes present (letters, digits, others):
// 1 one kind, 2 two kinds, 3 all three with letters of one case, 0 all
// three with both cases.
int getPinIntensity(const char* pin);

#endif
