// The digest a connected device runs on the host, and the manager's way to it.

#include <cstring>
#include <memory>

#include "CSkfInterfaceManager.h"
#include "ObjHash.h"
#include "SkfObjects.h"

namespace {

// SHA-512 has the longest digest of the algorithms makeHash offers, 64 bytes.
constexpr unsigned kLargestDigest = 64;
// The device bits of a digest handle.
constexpr uint32_t kDigestDeviceMask = 0x8FF00000u;

std::shared_ptr<CObjHashBase> makeHash(ULONG algId) {
  switch (algId) {
    case SGD_SM3: return std::make_shared<CObjSm3>();
    case SGD_SHA1: return std::make_shared<CObjSha1>();
    case SGD_SHA256: return std::make_shared<CObjSha256>();
    case SGD_SHA384: return std::make_shared<CObjSha384>();
    case SGD_SHA512: return std::make_shared<CObjSha512>();
    case SGD_MD5: return std::make_shared<CObjMd5>();
    default: return nullptr;
  }
}

}  // namespace

// A device runs one digest at a time, and a new start replaces the one before. An unknown
// algorithm is refused before that, so it leaves a running digest alone.
ULONG CDeviceObj::digestInit(ULONG algId, ECCPUBLICKEYBLOB* publicKey, BYTE* id, ULONG idLength, uint32_t* hash) {
  std::shared_ptr<CObjHashBase> object = makeHash(algId);
  if (object == nullptr) return SAR_INVALIDPARAMERR;
  // Only SM3 takes the key and the ID: with both and a non-empty ID it starts
  // with the SM2 Z value.
  if (algId == SGD_SM3)
    object->init(publicKey, id, idLength);
  else
    object->init(nullptr, nullptr, 0);
  // The handle is the device's own with the digest bits added, which lets the manager find the
  // device from it. It is the same for every digest on this device, so an old handle also names a
  // newer digest.
  hashHandle_ = handle_ | kDigestHandleBits;
  hashObject_ = std::move(object);
  *hash = hashHandle_;
  return SAR_OK;
}

// Hashes the data in one call and ends the digest. A null out only asks for the length and leaves
// the digest running, so the real call can follow with the same handle.
ULONG CDeviceObj::digest(uint32_t hash, const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
  if (!digestRunning(hash)) return SAR_INVALIDHANDLEERR;
  if (out == nullptr) {
    *outLength = static_cast<ULONG>(hashObject_->getDigestLen());
    return SAR_OK;
  }
  ByteArrayBuffer value(kLargestDigest);
  hashObject_->hash(ByteArray(data, length), value);
  return finishDigest(value, out, outLength);
}

ULONG CDeviceObj::digestUpdate(uint32_t hash, const BYTE* data, ULONG length) {
  if (!digestRunning(hash)) return SAR_INVALIDHANDLEERR;
  hashObject_->hashUpdate(ByteArray(data, length));
  return SAR_OK;
}

// The length query must come before hashFinal, since finishing ends the digest and a second call
// would find no valid handle.
ULONG CDeviceObj::digestFinal(uint32_t hash, BYTE* out, ULONG* outLength) {
  if (!digestRunning(hash)) return SAR_INVALIDHANDLEERR;
  if (out == nullptr) {
    *outLength = static_cast<ULONG>(hashObject_->getDigestLen());
    return SAR_OK;
  }
  ByteArrayBuffer value(kLargestDigest);
  hashObject_->hashFinal(value);
  return finishDigest(value, out, outLength);
}

ULONG CDeviceObj::finishDigest(const ByteArrayBuffer& value, BYTE* out, ULONG* outLength) {
  // Finished is finished: a caller whose buffer was short starts again.
  hashHandle_ = 0;
  // value is the caller's own buffer, so the result outlives the hash object released here.
  hashObject_.reset();
  // *outLength is left unchanged; the length has to be asked for with a null out before the digest
  // is finished.
  if (*outLength < value.length()) return SAR_BUFFER_TOO_SMALL;
  std::memcpy(out, value.data(), value.length());
  *outLength = value.length();
  return SAR_OK;
}

ULONG CSkfInterfaceManager::digestInit(uint32_t device, ULONG algId, ECCPUBLICKEYBLOB* publicKey, BYTE* id,
                                       ULONG idLength, uint32_t* hash) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  return object->digestInit(algId, publicKey, id, idLength, hash);
}

// The mask keeps bit 31 and bits 20 to 27: 0x9230ABCD would become 0x82300000. This only finds the
// device; the device then checks the full handle against its running digest.
ULONG CSkfInterfaceManager::digest(uint32_t hash, const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(hash & kDigestDeviceMask, &object)) return SAR_INVALIDHANDLEERR;
  return object->digest(hash, data, length, out, outLength);
}

ULONG CSkfInterfaceManager::digestUpdate(uint32_t hash, const BYTE* data, ULONG length) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(hash & kDigestDeviceMask, &object)) return SAR_INVALIDHANDLEERR;
  return object->digestUpdate(hash, data, length);
}

ULONG CSkfInterfaceManager::digestFinal(uint32_t hash, BYTE* out, ULONG* outLength) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(hash & kDigestDeviceMask, &object)) return SAR_INVALIDHANDLEERR;
  return object->digestFinal(hash, out, outLength);
}
