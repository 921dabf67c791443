/*
 * Holds a PIN in one of three forms and recovers its characters on request where the form allows
 * it. The PIN buffer, key buffer, form and plain length belong together: the form tells how to
 * read the PIN buffer, and the SM4 form opens only with the key stored beside it. Setters check
 * sizes before changing a member, which is why a refused input leaves the old PIN intact.
 */
#include "UKeyPin.h"

#include <cstring>

#include "SecureWipe.h"
#include "UKeyError.h"
#include "softAlgorithm.h"

UKeyPin::UKeyPin() {
  unsigned char random[16];
  GenRandom(random, sizeof random);
  key_.append(random, sizeof random);
  secureWipe(random, sizeof random);
}

// The key is copied along with the PIN, since the encrypted bytes could not be opened under a
// fresh random key.
UKeyPin::UKeyPin(const UKeyPin& other)
    : protected_(other.protected_), form_(other.form_), plainLength_(other.plainLength_), pin_(other.pin_),
      key_(other.key_) {}

UKeyPin& UKeyPin::operator=(const UKeyPin& other) {
  if (this != &other) {
    protected_ = other.protected_;
    form_ = other.form_;
    plainLength_ = other.plainLength_;
    pin_ = other.pin_;
    key_ = other.key_;
  }
  return *this;
}

UKeyPin& UKeyPin::operator=(const char* plainPin) {
  setProtectedText(ByteArray(plainPin));
  return *this;
}

void UKeyPin::setProtectedText(const ByteArray& text) {
  if (text.length() > kMaxTextLength) throw UKeyError(UKEY_BAD_ARGUMENT);
  if (text.isEmpty()) {
    pin_.clear();
    protected_ = 0;
    form_ = kPlain;
    plainLength_ = 0;
    return;
  }
  // Encrypting into a local buffer keeps the old PIN when SM4 fails. Padding fills up to the next
  // 16-byte block: 6 characters become 16 bytes, and the longest text, 511, becomes exactly 512.
  ByteArrayBuffer encrypted(pin_.capacity());
  if (CalcPadSM4(encrypted, SYMM_ECB_ENCRYPT, text, key_.toByteArray(), ByteArray()) != 0 ||
      encrypted.isEmpty())
    throw UKeyError(UKEY_FAIL);
  pin_ = encrypted;
  protected_ = 1;
  form_ = kSm4Protected;
  plainLength_ = static_cast<int>(text.length());
}

UKeyPin::~UKeyPin() {
  protected_ = 0;
  plainLength_ = 0;
  secureWipe(&plainLength_, sizeof plainLength_);
}

ByteArray UKeyPin::getPlainPin() const {
  if (plainLength_ <= 0) return ByteArray();
  if (form_ == kPlain) {
    const ByteArray characters = pin_.toByteArray();
    return characters.length() == static_cast<unsigned>(plainLength_) ? characters : ByteArray();
  }
  // A pop-up block cannot be opened here, so its characters are reported as empty even though
  // isEmpty() is false.
  if (form_ != kSm4Protected) return ByteArray();
  ByteArrayBuffer plain(pin_.capacity());
  if (CalcPadSM4(plain, SYMM_ECB_DECRYPT, pin_.toByteArray(), key_.toByteArray(), ByteArray()) != 0)
    return ByteArray();
  if (plain.length() != static_cast<unsigned>(plainLength_)) return ByteArray();
  return plain.toByteArray();
}

void UKeyPin::setPopupBlock(const ByteArray& block, const ByteArray& challenge, int plainLength) {
  if (block.length() > pin_.capacity() || challenge.length() > key_.capacity()) throw UKeyError(UKEY_BAD_ARGUMENT);
  pin_ = block;
  key_ = challenge;
  protected_ = 1;
  form_ = kPopupBlock;
  plainLength_ = plainLength;
}

void UKeyPin::setPlainPin(const ByteArray& characters) {
  if (characters.length() > pin_.capacity()) throw UKeyError(UKEY_BAD_ARGUMENT);
  pin_ = characters;
  protected_ = 0;
  form_ = kPlain;
  plainLength_ = static_cast<int>(characters.length());
}

// Replaces the key alone. In the SM4 form the PIN bytes would no longer match a different key, so
// use it with a plain PIN.
void UKeyPin::setKeyBuffer(const ByteArray& key) {
  if (key.length() > key_.capacity()) throw UKeyError(UKEY_BAD_ARGUMENT);
  key_ = key;
}

void UKeyPin::setProtectedForm(const ByteArray& sealed, const ByteArray& key, int plainLength) {
  if (sealed.length() > pin_.capacity() || key.length() > key_.capacity()) throw UKeyError(UKEY_BAD_ARGUMENT);
  pin_ = sealed;
  key_ = key;
  protected_ = 1;
  form_ = kSm4Protected;
  plainLength_ = plainLength;
}
