#ifndef TUVK_POPWIN_PINFIELD_H
#define TUVK_POPWIN_PINFIELD_H

#include <QString>

#include "ByteArray.h"
#include "PopupRecords.h"

class WindowKey;

namespace popwin {

// The characters typed into one PIN field, never in clear: each is stored as
// the 8-byte block (character, seven zeros) under the window's 3DES key. The
// field itself shows only stars.
class PinField {
 public:
  explicit PinField(WindowKey& key);
  ~PinField();
  PinField(const PinField&) = delete;
  PinField& operator=(const PinField&) = delete;

  // Applies one edit by the user: text is the field's new text, cursor the
  // cursor position after the edit. One character typed at the end is
  // stored (upper case folded) when it is a PIN character; one character
  // deleted drops the cell at the cursor; anything else stores nothing.
  void takeEdit(const QString& text, int cursor);

  int count() const { return count_; }
  // The stars that stand for the stored characters.
  QString stars() const { return QString(count_, QLatin1Char('*')); }
  // Wipes every cell; the count becomes 0.
  void clear();
  // The stored characters in clear; the caller wipes them (clear()).
  ByteArray reveal() const;

 private:
  void takeEdit(const QByteArray& bytes, int length, bool cursorAtEnd, int cursor);

  WindowKey& key_;
  unsigned char cells_[kPinMaxLength][8];
  signed char count_ = 0;
};

}  // namespace popwin

#endif
