#include "SymmObjectV5.h"

#include "CardLayer.h"
#include "StatusWords.h"
#include "UKeyDevice.h"

namespace {

constexpr int kOnKeyTypeA7 = 38;
constexpr int kOnKeyTypeA9 = 40;

}  // namespace

SymmObject* SymmObjectV5::createObject(UKeyDevice* device, int id, const SecureObjectInfo& info) {
  const int type = getAlgoType(info.type);
  if (type == kOnKeyTypeA7 || type == kOnKeyTypeA9) return new SymmObjectV5(device, id);
  if ((type >= 32 && type <= 37) || type == 41) return SymmObject::createObject(device, id, info);
  return nullptr;
}

UKeyError SymmObjectV5::reload(const ByteArray& key) {
  const int sw = c_reloadSO(getDevice()->getDeviceHandle(), static_cast<unsigned char>(getSoId()),
                            static_cast<unsigned char>(getSoInfo().type), key);
  return UKeyError(sw == kSwOk ? UKEY_OK : UKEY_FAIL, sw);
}

UKeyError SymmObjectV5::init(bool encrypt, int mode, int padding, int reserved, const ByteArray& key,
                             const ByteArray& iv) {
  reset();
  // The slot is named by one byte: a session whose id is no slot of the key
  // (an SM4 session shares the algorithm id of slot A9) has nothing to run on.
  if (getSoId() < 0 || getSoId() > 0xFF) return UKEY_NOT_SUPPORTED;
  UKeyError rc = initPrepare(encrypt, mode, padding, reserved, key, iv);
  if (rc == UKEY_OK) rc = reload(key_);
  if (rc != UKEY_OK) {
    reset();
    return rc;
  }
  ready_ = true;
  return UKEY_OK;
}

int SymmObjectV5::crypt(const ByteArray& data, ByteArray& out) {
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const auto slot = static_cast<unsigned char>(getSoId());
  const bool cbc = mode_ == kCbc;
  const int sw = encrypt_ ? c_symm_encrypt(handle, slot, cbc, data, chain_, out)
                          : c_symm_decrypt(handle, slot, cbc, data, chain_, out);
  if (sw != kSwOk || !cbc) return sw;
  // The next part continues the chain from the last cipher block.
  const ByteArray& cipherText = encrypt_ ? out : data;
  const auto block = static_cast<unsigned>(blockSize_);
  if (cipherText.length() >= block) chain_ = cipherText.right(block);
  return sw;
}

UKeyError SymmObjectV5::update(const ByteArray& in, ByteArray& out) {
  if (!ready_ || (mode_ != kEcb && mode_ != kCbc)) return UKEY_NOT_SUPPORTED;
  ByteArray work;
  updatePrepare(in, work);
  ByteArray result;
  const int sw = crypt(work, result);
  if (sw != kSwOk) {
    // Those blocks are lost and the chain broken: the operation cannot go on.
    reset();
    return UKeyError(UKEY_FAIL, sw);
  }
  out = result;
  return UKEY_OK;
}

UKeyError SymmObjectV5::final(ByteArray& out) {
  UKeyError rc = UKEY_NOT_SUPPORTED;
  if (ready_ && (mode_ == kEcb || mode_ == kCbc)) {
    rc = finishWith(
        [this](const ByteArray& data, ByteArray& result) {
          const int sw = crypt(data, result);
          return sw == kSwOk ? UKeyError(UKEY_OK) : UKeyError(UKEY_FAIL, sw);
        },
        out);
  }
  reset();
  return rc;
}

void SymmObjectV5::reset() {
  ready_ = false;
  clear();
}
