/*
 * Keeps the user PIN as one encrypted 32-byte block. cacheUserPin pads and encrypts it, getUserPin
 * derives the key again and strips the padding. Sixteen bytes of material and an offset from 0 to
 * 14 must be set before caching and stay unchanged until the PIN is read, since both sides derive
 * the key from them.
 */
#include "SlotObject.h"
#include "softAlgorithm.h"

namespace p11 {

namespace {
constexpr unsigned kBlockLength = 32;
constexpr unsigned kCacheKeyLength = 16;
}  // namespace

// SHA-1 over the material before the offset, XOR SM3 over the rest.
int SlotObject::deriveCacheKey(ByteArray& key) const {
  // The upper limit of 14 leaves at least two bytes for SM3. With offset 4, SHA-1 covers the first
  // 4 bytes and SM3 the other 12.
  if (cacheMaterial_.length() != 16 || cacheOffset_ < 0 || cacheOffset_ > 14) return -1;
  const unsigned offset = static_cast<unsigned>(cacheOffset_);
  ByteArrayBuffer head(64);
  ByteArrayBuffer tail(64);
  // The digest helpers refuse an empty input; SHA-1 of nothing is fixed.
  static const unsigned char kSha1OfNothing[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                                   0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
  if (offset == 0) {
    head.append(kSha1OfNothing, sizeof(kSha1OfNothing));
  } else if (CalcSha1(head, cacheMaterial_.left(offset)) != 0) {
    return -1;
  }
  if (CalcSM3(tail, cacheMaterial_.sub(offset)) != 0) return -1;
  if (head.length() < kCacheKeyLength || tail.length() < kCacheKeyLength) return -1;
  unsigned char bytes[kCacheKeyLength];
  // SHA-1 gives 20 bytes and SM3 32; only the first 16 of each are used.
  for (unsigned i = 0; i < kCacheKeyLength; ++i) bytes[i] = head[i] ^ tail[i];
  key = ByteArray(bytes, kCacheKeyLength);
  return 0;
}

int SlotObject::cacheUserPin(const UKeyPin& pin) {
  // Counted and emptied before any check, so a failed attempt also drops the PIN cached earlier.
  ++cacheChanges_;
  pinValid_ = false;
  cachedBlock_.clear();
  const ByteArray text = pin.form() == UKeyPin::kPlain ? pin.pinBuffer().toByteArray() : pin.getPlainPin();
  // At least one fill byte must follow the PIN: a full block would read
  // back as an empty PIN, which asks the user.
  if (text.length() >= kBlockLength) return -1;
  // The PIN ends at its first zero byte, though the limit above counts the whole buffer.
  unsigned length = 0;
  while (length < text.length() && text[length] != 0) ++length;
  unsigned char block[kBlockLength];
  for (unsigned i = 0; i < kBlockLength; ++i) {
    // A PIN of 6 characters is followed by 26 bytes of value 26.
    block[i] = i < length ? text[i] : static_cast<unsigned char>(kBlockLength - length);
  }
  ByteArray key;
  ByteArrayBuffer sealed(64);
  const int rc = deriveCacheKey(key) == 0
                     ? CalcSM4(sealed, SYMM_ECB_ENCRYPT, ByteArray(block, kBlockLength), key, ByteArray())
                     : -1;
  for (unsigned char& b : block) b = 0;
  if (rc != 0 || sealed.length() != kBlockLength) return -1;
  cachedBlock_ = sealed.toByteArray();
  pinValid_ = true;
  return 0;
}

int SlotObject::getUserPin(UKeyPin& out) const {
  if (!pinValid_) return -1;
  ByteArray key;
  ByteArrayBuffer plain(64);
  if (deriveCacheKey(key) != 0 || CalcSM4(plain, SYMM_ECB_DECRYPT, cachedBlock_, key, ByteArray()) != 0 ||
      plain.length() != kBlockLength) {
    return -1;
  }
  // A last byte of 26 leaves 32 - 26 = 6 characters. The cap keeps the subtraction from wrapping
  // below zero.
  unsigned fill = plain[kBlockLength - 1];
  if (fill > kBlockLength) fill = kBlockLength;
  out.setPlainPin(plain.toByteArray().left(kBlockLength - fill));
  return 0;
}

void SlotObject::clearPinCache() {
  ++cacheChanges_;
  pinValid_ = false;
  // Without material no key can be derived, so setSm4Key must come before the next caching.
  cacheMaterial_.clear();
  cacheOffset_ = 0;
  cachedBlock_.clear();
}

}  // namespace p11
