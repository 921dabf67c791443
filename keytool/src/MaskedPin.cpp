/*
 * Keeps a PIN as enciphered cells, one per character, while the line edit holds asterisks. Edited
 * compares the edit's new text with count_ to tell typing from deleting, changes the cells and
 * writes the asterisks back. Reveal deciphers them into a PlainPin when a dialog needs the text.
 */
#include "MaskedPin.h"

#include <sys/random.h>

#include <QLineEdit>
#include <QString>

#include <cstring>
#include <stdexcept>

#include "SecureWipe.h"
#include "zqdes.h"

namespace {

// op 1 enciphers and 2 deciphers. The working copies of key and block are wiped before returning.
void Crypt(const PinMaskKey& key, const unsigned char in[8], unsigned char out[8], int op) {
  unsigned char block[8], left[8], right[8], iv[8] = {};
  std::memcpy(block, in, 8);
  std::memcpy(left, key.left(), 8);
  std::memcpy(right, key.right(), 8);
  Cal3DES(block, out, op, 8, left, right, iv);
  secureWipe(block, sizeof block);
  secureWipe(left, sizeof left);
  secureWipe(right, sizeof right);
}

}  // namespace

PinMaskKey::PinMaskKey() {
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so it is called until all 16 are there.
  while (got < sizeof bytes_) {
    const ssize_t n = getrandom(bytes_ + got, sizeof bytes_ - got, 0);
    if (n < 0) throw std::runtime_error("no random bytes for the PIN masking key");
    got += static_cast<size_t>(n);
  }
}

PinMaskKey::~PinMaskKey() { secureWipe(bytes_, sizeof bytes_); }

PlainPin::~PlainPin() { secureWipe(text, sizeof text); }

MaskedPin::~MaskedPin() { secureWipe(cells_, sizeof cells_); }

void MaskedPin::Edited(QLineEdit* edit, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const int n = bytes.size();
  const int c = edit->cursorPosition();
  if (n <= kPinMaxLength) {
    // Exactly one character added, at the end: an input method or a drop
    // that adds more at once is not taken.
    if (n == count_ + 1 && c == n) {
      unsigned char typed = static_cast<unsigned char>(bytes[c - 1]);
      if (typed >= 'A' && typed <= 'Z') typed = static_cast<unsigned char>(typed - 'A' + 'a');
      if (isVaildPin(typed)) {
        unsigned char block[8] = {typed};
        Crypt(key_, block, cells_[count_], 1);
        secureWipe(block, sizeof block);
        ++count_;
      }
    } else if (count_ > 0 && n == count_ - 1) {
      // The cursor tells which character went: with four cells and the second deleted, n is 3 and
      // c is 1, so cells 2 and 3 move down to 1 and 2.
      const int removed = c < 0 ? 0 : (c > n ? n : c);
      std::memmove(cells_[removed], cells_[removed + 1], static_cast<size_t>(count_ - removed - 1) * 8);
      secureWipe(cells_[count_ - 1], 8);
      count_ = static_cast<unsigned char>(n);
    }
  }
  secureWipe(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  // Also undoes refused input. setText does not emit textEdited, so this does not call Edited
  // again.
  edit->setText(QString(count_, QLatin1Char('*')));
}

void MaskedPin::Clear(QLineEdit* edit) {
  secureWipe(cells_, sizeof cells_);
  count_ = 0;
  edit->clear();
}

void MaskedPin::Reveal(PlainPin& out) const {
  std::memset(out.text, 0, sizeof out.text);
  for (int i = 0; i < count_ && i < kPinMaxLength; ++i) {
    unsigned char block[8];
    Crypt(key_, cells_[i], block, 2);
    out.text[i] = static_cast<char>(block[0]);
    secureWipe(block, sizeof block);
  }
}
