// A PIN entry that never keeps a typed character in plain: each accepted
// character is enciphered at once (two-key 3DES, ECB, under a per-dialog
// random key) into a cell, and the line edit shows only asterisks.
#ifndef TUVK_KEYTOOL_MASKED_PIN_H
#define TUVK_KEYTOOL_MASKED_PIN_H

#include "PinRules.h"

class QLineEdit;
class QString;

// The masking key of one dialog: 16 bytes from the system's random source.
class PinMaskKey {
public:
  PinMaskKey();
  ~PinMaskKey();
  PinMaskKey(const PinMaskKey&) = delete;
  PinMaskKey& operator=(const PinMaskKey&) = delete;
  const unsigned char* left() const { return bytes_; }
  const unsigned char* right() const { return bytes_ + 8; }

private:
  unsigned char bytes_[16];
};

// A deciphered PIN, wiped when it goes out of scope.
struct PlainPin {
  PlainPin() = default;
  ~PlainPin();
  PlainPin(const PlainPin&) = delete;
  PlainPin& operator=(const PlainPin&) = delete;
  char text[kPinMaxLength + 1] = {};
};

class MaskedPin {
public:
  explicit MaskedPin(const PinMaskKey& key) : key_(key) {}
  ~MaskedPin();
  MaskedPin(const MaskedPin&) = delete;
  MaskedPin& operator=(const MaskedPin&) = delete;

  int count() const { return count_; }

  // Takes one textEdited of `edit`: a single character added at the end is
  // stored (upper case as lower case) when it is in the PIN alphabet and
  // the entry has room; a character removed at the end drops its cell.
  // Anything else changes nothing. The edit then shows count asterisks.
  void Edited(QLineEdit* edit, const QString& text);

  // Forgets every cell and empties the edit.
  void Clear(QLineEdit* edit);

  // The characters in plain, zero-terminated.
  void Reveal(PlainPin& out) const;

private:
  static constexpr int kCells = 64;

  const PinMaskKey& key_;
  unsigned char cells_[kCells][8] = {};
  unsigned char count_ = 0;
};

#endif
