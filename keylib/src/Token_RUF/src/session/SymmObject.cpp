/*
 * Holds the buffering, parameter checks and padding that cipher sessions share, and picks the
 * session class for an algorithm type. initPrepare must succeed first, because it loads the block
 * size that the later steps divide by. updatePrepare then moves input through rest_ and hands out
 * whole blocks, and finishWith takes what is left in rest_ through finalPrepare and the caller's
 * cipher function.
 */
#include "SymmObject.h"

#include "Padding.h"
#include "SoftSymmObjects.h"
#include "SymmObjectV5.h"

namespace {

struct CipherParam {
  int type;
  int blockSize;
  int keyLength;
};

// Single DES (32) has no entry: its sessions never compute.
const CipherParam kCipherParams[] = {
    {33, 8, 16}, {34, 8, 24}, {35, 16, 16}, {36, 16, 24}, {37, 16, 32}, {38, 16, 16}, {40, 16, 16}, {41, 16, 16},
};

}  // namespace

SymmObject::~SymmObject() = default;

SymmObject* SymmObject::createObject(UKeyDevice* device, int id, const SecureObjectInfo& info) {
  switch (getAlgoType(info.type)) {
    case 32:
      return new SymmObjectDes(device, id);
    case 33:
      return new SymmObjectDes2(device, id);
    case 34:
      return new SymmObjectDes3(device, id);
    case 35:
    case 36:
    case 37:
      return new SymmObjectAes(device, id);
    case 41:
      return new SymmObjectSM4(device, id);
    case 38:
    case 40:
      // Symmetric keys held on the key.
      return new SymmObjectV5(device, id);
    default:
      return nullptr;
  }
}

UKeyError SymmObject::init(bool, int, int, int, const ByteArray&, const ByteArray&) { return UKEY_NOT_SUPPORTED; }

UKeyError SymmObject::update(const ByteArray&, ByteArray&) { return UKEY_NOT_SUPPORTED; }

UKeyError SymmObject::final(ByteArray&) { return UKEY_NOT_SUPPORTED; }

bool SymmObject::getAlgoParam() {
  const int type = getAlgoType(getSoInfo().type);
  for (const CipherParam& param : kCipherParams) {
    if (param.type == type) {
      blockSize_ = param.blockSize;
      ivSize_ = param.blockSize;
      keyLength_ = param.keyLength;
      return true;
    }
  }
  return false;
}

UKeyError SymmObject::initPrepare(bool encrypt, int mode, int padding, int, const ByteArray& key, const ByteArray& iv) {
  // Clearing before the checks means that a refused init also forgets the previous key and
  // buffered input.
  clear();
  if (!getAlgoParam()) return UKEY_NOT_SUPPORTED;
  // The length must match the type exactly: type 36 takes a 24-byte key, and 16 bytes are refused
  // although type 35 takes them.
  if (key.length() != static_cast<unsigned>(keyLength_)) return UKEY_BAD_ARGUMENT;
  if (mode == kCbc && iv.length() != static_cast<unsigned>(ivSize_)) return UKEY_BAD_ARGUMENT;
  encrypt_ = encrypt;
  key_ = key;
  chain_ = iv;
  mode_ = mode;
  padding_ = padding;
  return UKEY_OK;
}

void SymmObject::updatePrepare(const ByteArray& in, ByteArray& work) {
  const ByteArray data = rest_ + in;
  const unsigned block = static_cast<unsigned>(blockSize_);
  unsigned keep = data.length() % block;
  // The last block may hold the padding, which is removed only at the end, so decryption holds one
  // back. With 16-byte blocks and 40 bytes of data, 8 + 16 = 24 stay and 16 are processed;
  // encryption would keep 8 and process 32.
  if (!encrypt_) keep += block;
  // With 10 bytes the sum is 26, more than there is, so all 10 stay and work is empty.
  if (keep > data.length()) keep = data.length();
  work = data.left(data.length() - keep);
  rest_ = data.right(keep);
}

UKeyError SymmObject::finalPrepare(ByteArray& last) {
  const unsigned block = static_cast<unsigned>(blockSize_);
  if (encrypt_) {
    if (padding_ == kNoPadding) return UKEY_BAD_DATA;
    if (padding_ != kPkcs5) return UKEY_NOT_SUPPORTED;
    // PKCS#5 adds at least one byte, so an empty rest_ becomes a whole block of padding.
    last = Padding::doPKCS5Padding(rest_, blockSize_);
  } else {
    if (rest_.length() % block != 0) return UKEY_BAD_DATA;
    last = rest_;
  }
  if (last.length() > block) return UKEY_BAD_DATA;
  return UKEY_OK;
}

UKeyError SymmObject::finishWith(const std::function<UKeyError(const ByteArray&, ByteArray&)>& crypt, ByteArray& out) {
  ByteArray last;
  UKeyError rc = finalPrepare(last);
  ByteArray result;
  if (rc == UKEY_OK) rc = crypt(last, result);
  if (rc == UKEY_OK && !encrypt_ && padding_ == kPkcs5 && !Padding::removePKCS5Padding(result, blockSize_))
    rc = UKEY_BAD_DATA;
  if (rc == UKEY_OK) out = result;
  return rc;
}

void SymmObject::clear() {
  // A ByteArray wipes its bytes when it lets them go.
  key_ = ByteArray();
  chain_ = ByteArray();
  rest_ = ByteArray();
}
