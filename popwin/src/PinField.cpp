/*
 * Keeps typed characters encrypted by comparing each new field text with the number of stored
 * cells. The field shows one star per cell, so one extra byte means a typed character and one byte
 * less a deletion. Cells 0 to count_ - 1 are in use, without gaps. The window key is held by
 * reference and must outlive the field.
 */
#include "PinField.h"

#include <cstring>

#include "PinRules.h"
#include "SecureWipe.h"
#include "WindowKey.h"
#include "zqdes.h"

namespace popwin {

namespace {

const int kEncrypt = 1;
const int kDecrypt = 2;

}  // namespace

PinField::PinField(WindowKey& key) : key_(key) { clear(); }

PinField::~PinField() { clear(); }

void PinField::takeEdit(const QString& text, int cursor) {
  QByteArray bytes = text.toUtf8();
  const int length = bytes.size();
  takeEdit(bytes, length, cursor == text.size(), cursor);
  secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

void PinField::takeEdit(const QByteArray& bytes, int length, bool cursorAtEnd, int cursor) {
  // Also keeps cells_[count_] inside the array when a character is added.
  if (length > static_cast<int>(kPinMaxLength)) return;
  // With three stars, "***A" has 4 bytes and the cursor at 4, so 'a' goes to cell 3. A typed
  // character of two or more UTF-8 bytes matches neither branch.
  if (length == count_ + 1 && cursorAtEnd) {
    unsigned char c = static_cast<unsigned char>(bytes.at(length - 1));
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (!isVaildPin(c)) return;
    unsigned char block[8] = {c};
    Cal3DES(block, cells_[count_], kEncrypt, 8, key_.left(), key_.right(), nullptr);
    secureWipe(block, sizeof block);
    ++count_;
  } else if (length == count_ - 1 && cursor >= 0 && cursor < count_) {
    // With 4 cells and the cursor at 1 after the deletion, cells 2 and 3 move down to 1 and 2, and
    // the old cell 3 is wiped.
    std::memmove(cells_[cursor], cells_[cursor + 1], static_cast<std::size_t>(count_ - cursor - 1) * 8);
    count_ = static_cast<signed char>(length);
    secureWipe(cells_[count_], 8);
  }
}

void PinField::clear() {
  secureWipe(cells_, sizeof cells_);
  count_ = 0;
}

ByteArray PinField::reveal() const {
  // Sized once, so no copy of the characters is left behind by a growth.
  ByteArray pin(static_cast<unsigned char>(0), static_cast<unsigned>(count_));
  for (int i = 0; i < count_; ++i) {
    unsigned char block[8];
    unsigned char cell[8];
    std::memcpy(cell, cells_[i], 8);
    Cal3DES(cell, block, kDecrypt, 8, key_.left(), key_.right(), nullptr);
    pin.setAt(static_cast<unsigned>(i), block[0]);
    secureWipe(block, sizeof block);
  }
  return pin;
}

}  // namespace popwin
