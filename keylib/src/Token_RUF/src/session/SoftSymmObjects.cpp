/*
 * Runs a symmetric operation as init, updates, then final, with the block cipher held in cipher_.
 * The base class checks the key and splits the input into whole blocks; crypt passes those blocks
 * to the cipher, and each subclass only picks the cipher that fits the key length. Without a
 * successful init, or in a mode other than ECB or CBC, update and final answer UKEY_NOT_SUPPORTED.
 */
#include "SoftSymmObjects.h"

UKeyError SoftSymmObject::init(bool encrypt, int mode, int padding, int reserved, const ByteArray& key,
                               const ByteArray& iv) {
  // Dropping the old cipher first means that a failed init leaves no earlier operation for update
  // to continue.
  cipher_.reset();
  const UKeyError rc = initPrepare(encrypt, mode, padding, reserved, key, iv);
  if (rc != UKEY_OK) return rc;
  cipher_.reset(makeCipher(key_.length()));
  if (!cipher_) {
    reset();
    return UKEY_BAD_ARGUMENT;
  }
  cipher_->init(encrypt_ ? 1 : 2, mode_, key_, chain_);
  return UKEY_OK;
}

UKeyError SoftSymmObject::update(const ByteArray& in, ByteArray& out) {
  if (!cipher_ || (mode_ != kEcb && mode_ != kCbc)) return UKEY_NOT_SUPPORTED;
  ByteArray work;
  updatePrepare(in, work);
  return crypt(work, out);
}

UKeyError SoftSymmObject::final(ByteArray& out) {
  UKeyError rc = UKEY_NOT_SUPPORTED;
  if (cipher_ && (mode_ == kEcb || mode_ == kCbc))
    rc = finishWith([this](const ByteArray& data, ByteArray& result) { return crypt(data, result); }, out);
  // The operation ends here either way; a new one starts with init.
  reset();
  return rc;
}

UKeyError SoftSymmObject::crypt(const ByteArray& work, ByteArray& out) {
  // An update may have no whole block ready: a decryption that has received only 16 bytes with a
  // 16-byte block keeps them all. This is success with empty output.
  if (work.isEmpty()) {
    out = ByteArray();
    return UKEY_OK;
  }
  ByteArrayBuffer result(work.length());
  cipher_->crypt(work, result);
  if (result.length() != work.length()) return UKEY_FAIL;
  out = result;
  return UKEY_OK;
}

void SoftSymmObject::reset() {
  cipher_.reset();
  clear();
}

CObjSymKeyBase* SymmObjectDes::makeCipher(unsigned keyLength) const { return keyLength == 8 ? new CObjDes : nullptr; }

CObjSymKeyBase* SymmObjectDes2::makeCipher(unsigned keyLength) const {
  return keyLength == 16 ? new CObjDes2 : nullptr;
}

CObjSymKeyBase* SymmObjectDes3::makeCipher(unsigned keyLength) const {
  return keyLength == 24 ? new CObjDes3 : nullptr;
}

CObjSymKeyBase* SymmObjectAes::makeCipher(unsigned keyLength) const {
  switch (keyLength) {
    case 16:
      return new CObjAes128;
    case 24:
      return new CObjAes192;
    case 32:
      return new CObjAes256;
    default:
      return nullptr;
  }
}

CObjSymKeyBase* SymmObjectSM4::makeCipher(unsigned keyLength) const { return keyLength == 16 ? new CObjSm4 : nullptr; }
