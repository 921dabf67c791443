// The slot's running digest, shared by all sessions of the slot.
#include "HashCodes.h"
#include "ObjShaMd5.h"
#include "SlotObject.h"

namespace p11 {

namespace {

// A DigestInfo code has no entry and gives null, which is why OperationInit skips digestInit for
// it.
std::unique_ptr<CObjHashBase> NewDigest(uint32_t code) {
  switch (code) {
    case kHashMd5: return std::make_unique<CObjMd5>();
    case kHashSha1: return std::make_unique<CObjSha1>();
    case kHashSha256: return std::make_unique<CObjSha256>();
    case kHashSha384: return std::make_unique<CObjSha384>();
    case kHashSha512: return std::make_unique<CObjSha512>();
    case kHashMd5Sha1: return std::make_unique<CObjShaMd5>();
    default: return nullptr;
  }
}

}  // namespace

CK_RV SlotObject::digestInit(uint32_t code) {
  // The running digest is replaced only once the new one exists, so an unknown code leaves it in
  // place. A known code discards it, whichever session started it.
  std::unique_ptr<CObjHashBase> fresh = NewDigest(code);
  if (fresh == nullptr) return kSlotFailed;
  digest_ = std::move(fresh);
  digest_->init(nullptr, nullptr, 0);
  return kSlotOk;
}

CK_RV SlotObject::digest(const ByteArray& data, ByteArrayBuffer& out) {
  if (digest_ == nullptr) return kSlotFailed;
  digest_->hash(data, out);
  // One digestInit serves one result; another call without it returns kSlotFailed.
  digest_.reset();
  return kSlotOk;
}

CK_RV SlotObject::digestUpdate(const ByteArray& data) {
  if (digest_ == nullptr) return kSlotFailed;
  digest_->hashUpdate(data);
  return kSlotOk;
}

CK_RV SlotObject::digestFinal(ByteArrayBuffer& out) {
  if (digest_ == nullptr) return kSlotFailed;
  digest_->hashFinal(out);
  digest_.reset();
  return kSlotOk;
}

// Gives 0 once digest or digestFinal has run, so the length has to be asked before them.
unsigned SlotObject::getDigestLen() const {
  return digest_ != nullptr ? static_cast<unsigned>(digest_->getDigestLen()) : 0;
}

}  // namespace p11
