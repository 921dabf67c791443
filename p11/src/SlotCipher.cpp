// The slot's running block cipher, shared by all sessions of the slot.
#include "CipherPadding.h"
#include "ObjSymKey.h"
#include "SlotObject.h"

namespace p11 {

namespace {

// Maps the algorithm numbers 1 to 6 to cipher objects; null for any other number, which cryptInit
// reports as a failure.
std::unique_ptr<CObjSymKeyBase> NewCipher(int algorithm) {
  switch (algorithm) {
    case 1: return std::make_unique<CObjDes>();
    case 2: return std::make_unique<CObjDes2>();
    case 3: return std::make_unique<CObjDes3>();
    case 4: return std::make_unique<CObjAes128>();
    case 5: return std::make_unique<CObjAes192>();
    case 6: return std::make_unique<CObjAes256>();
    default: return nullptr;
  }
}

constexpr int kEncrypt = 1;

}  // namespace

CK_RV SlotObject::cryptInit(int algorithm, int direction, int mode, const ByteArray& key, const ByteArray& iv) {
  // Built before the old cipher is replaced, so an unknown algorithm leaves a running cipher and
  // its held-back bytes as they were.
  std::unique_ptr<CObjSymKeyBase> fresh = NewCipher(algorithm);
  if (fresh == nullptr) return kSlotFailed;
  cipher_ = std::move(fresh);
  heldBack_.clear();
  cipher_->init(direction, mode, key, iv);
  return kSlotOk;
}

unsigned SlotObject::getBlockLen() const {
  return cipher_ != nullptr ? static_cast<unsigned>(cipher_->getBlockLen()) : 0;
}

void SlotObject::endCipher() {
  cipher_.reset();
  heldBack_.clear();
}

CK_RV SlotObject::crypt(const ByteArray& data, int direction, bool padded, ByteArrayBuffer& out) {
  if (cipher_ == nullptr) return kSlotFailed;
  // Read before the cipher is moved out: afterwards getBlockLen gives 0, and the remainder below
  // would divide by zero.
  const unsigned block = getBlockLen();
  // Taking the cipher out of the slot ends the operation on every return path, the length error
  // included.
  std::unique_ptr<CObjSymKeyBase> cipher = std::move(cipher_);
  heldBack_.clear();
  ByteArray input = data;
  if (direction == kEncrypt && padded) padding(data, block, input);
  // The cipher objects drop a partial block: that would be a silently short result.
  if (input.length() % block != 0) return kSlotLengthRange;
  ByteArrayBuffer result(input.length() + block);
  cipher->crypt(input, result);
  if (direction == kEncrypt || !padded) {
    out.append(result.data(), result.length());
    return kSlotOk;
  }
  ByteArray plain;
  // Wrong padding fails before anything is appended to out.
  if (!unPadding(result.toByteArray(), block, plain)) return kSlotFailed;
  out.append(plain);
  return kSlotOk;
}

unsigned SlotObject::cryptUpdateLength(unsigned more) const {
  const unsigned block = getBlockLen();
  if (block == 0) return 0;
  const unsigned total = heldBack_.length() + more;
  // The last whole block (or the partial one) stays for the final step.
  unsigned keep = total % block;
  // With 16-byte blocks, 5 held and 30 new bytes make 35: 32 go now and 3 stay. With 2 held and 30
  // new the total is 32, and a full block stays, because the final step may have to remove padding
  // from it.
  if (keep == 0 && total > 0) keep = block;
  return total - keep;
}

CK_RV SlotObject::cryptUpdate(const ByteArray& data, ByteArrayBuffer& out) {
  if (cipher_ == nullptr) return kSlotFailed;
  // Computed before the new data is appended, since cryptUpdateLength adds the held-back length
  // itself; the other order would count the data twice.
  const unsigned now = cryptUpdateLength(data.length());
  heldBack_.append(data);
  if (now == 0) return kSlotOk;
  ByteArrayBuffer result(now);
  cipher_->crypt(heldBack_.left(now), result);
  heldBack_ = heldBack_.sub(now);
  out.append(result.data(), result.length());
  return kSlotOk;
}

CK_RV SlotObject::cryptFinal(int direction, bool padded, ByteArrayBuffer& out) {
  if (cipher_ == nullptr) return kSlotFailed;
  if (heldBack_.length() != getBlockLen()) return kSlotLengthRange;
  // A copy is needed because crypt takes its data by reference and empties heldBack_ before
  // reading it.
  const ByteArray last = heldBack_;
  heldBack_.clear();
  return crypt(last, direction, padded, out);
}

}  // namespace p11
