#ifndef TUVK_UKEYPIN_H
#define TUVK_UKEYPIN_H

#include "ByteArray.h"

// A PIN on its way through the token API. A PIN given as text is kept
// SM4-encrypted under 16 random bytes of its own; a PIN that came from the
// pop-up is its RSA block, with the request's challenge in the key buffer.
// An empty PIN means the user is to be asked.
class UKeyPin {
 public:
  enum Form : unsigned char {
    kPlain = 0,         // the buffer holds PIN characters (or nothing)
    kSm4Protected = 1,  // SM4 under the key buffer
    kPopupBlock = 2,    // the pop-up's RSA block; the key buffer holds the challenge
  };

  static constexpr unsigned kBufferCapacity = 512;
  // Longest text that fits the buffer once SM4 padding (1-16 bytes) is added.
  static constexpr unsigned kMaxTextLength = kBufferCapacity - 1;

  UKeyPin();
  UKeyPin(const UKeyPin& other);
  UKeyPin& operator=(const UKeyPin& other);
  // Throws UKeyError(UKEY_BAD_ARGUMENT), leaving the PIN as it was, for a
  // text longer than kMaxTextLength: its protected form would not fit the PIN
  // buffer, and storing nothing would turn it into "ask the user".
  UKeyPin& operator=(const char* plainPin);
  ~UKeyPin();

  // The PIN characters of the SM4 form; empty when there are none, when
  // decryption fails or when the length differs from the stored plain length.
  ByteArray getPlainPin() const;
  // Both throw UKeyError(UKEY_BAD_ARGUMENT), leaving the PIN as it was, when
  // the bytes do not fit the buffers.
  void setPopupBlock(const ByteArray& block, const ByteArray& challenge, int plainLength);
  void setPlainPin(const ByteArray& characters);
  // The SM4 form under a key that comes with it (a cached PIN carries its
  // own key), and the characters protected under this PIN's own key as the
  // text assignment does (they may hold any byte).
  void setProtectedForm(const ByteArray& sealed, const ByteArray& key, int plainLength);
  void setProtectedText(const ByteArray& characters);

  bool isProtected() const { return protected_ != 0; }
  Form form() const { return form_; }
  bool isEmpty() const { return pin_.isEmpty(); }
  int plainLength() const { return plainLength_; }
  void setPlainLength(int length) { plainLength_ = length; }
  // The key buffer as a record hands it over with a plain PIN (whose
  // characters it does not protect). Throws UKeyError(UKEY_BAD_ARGUMENT),
  // leaving the PIN as it was, when the bytes do not fit.
  void setKeyBuffer(const ByteArray& key);
  const ByteArrayBuffer& pinBuffer() const { return pin_; }
  const ByteArrayBuffer& keyBuffer() const { return key_; }

 private:
  unsigned char protected_ = 0;
  Form form_ = kPlain;
  int plainLength_ = 0;
  ByteArrayBuffer pin_{kBufferCapacity};
  ByteArrayBuffer key_{32};
};

#endif
