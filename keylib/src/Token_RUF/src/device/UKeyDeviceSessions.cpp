/*
 * Runs cipher and hash calculations in steps on objects from the device's map. An init turns the
 * algorithm code into an object id, finds or creates that object and returns its handle; update
 * and final look the object up again by that handle and check its type. The object stays in the
 * map after final, so the next init of the same code reuses it under the same handle. Two
 * calculations with one code therefore cannot run side by side.
 */
#include "HashObject.h"
#include "SecureObject.h"
#include "SymmObject.h"
#include "TUVK_FileLock.h"
#include "UKeyDevice.h"

// Cipher and hash sessions: one object per algorithm code, kept in the
// object map under the session's handle.

namespace {

constexpr int kSessionIdBase = 0x1000;
// Sessions of the two symmetric keys held on the key run on their objects.
constexpr int kOnKeyCodeA7 = 0x26;
constexpr int kOnKeyCodeA9 = 0x28;

// 0 for a code no cipher session accepts.
int symmetricSessionId(int code, int deviceKind) {
  // Code 0x21 gives id 0x1021. The offset keeps these ids apart from the two below, and hash codes
  // start at 0x30, so cipher and hash ids do not meet.
  if ((code >= 0x20 && code <= 0x25) || code == 0x29) return kSessionIdBase + code;
  if (deviceKind != 0 && code == kOnKeyCodeA7) return 0xA7;
  if (deviceKind != 0 && code == kOnKeyCodeA9) return 0xA9;
  return 0;
}

bool isHashCode(int code) { return (code >= 0x30 && code <= 0x34) || code == 0x36; }

}  // namespace

UKeyError UKeyDevice::sessionObject(int kind, int id, const SecureObjectInfo& info, Handle& handle,
                                    SecureObject*& object) {
  handle = Handle::createHandle(Handle::kSecureObject, id);
  object = getSecureObject(handle);
  if (object == nullptr) {
    object = createSoInstance(kind, id, info);
    if (object == nullptr) return UKEY_BAD_ARGUMENT;
    object->setState(0);
    // Once stored, the object belongs to the map; until then it must be deleted here.
    if (!addSecureObject(object, handle)) {
      delete object;
      object = nullptr;
      return UKEY_BAD_DATA;
    }
  }
  // Also done for a reused object, so that it carries the type of this init.
  object->setSoInfo(info);
  return UKEY_OK;
}

UKeyError UKeyDevice::sessionInUse(Handle session, int kind, SecureObject*& object) const {
  if (deviceHandle_.transport == nullptr || !session.isValid()) return UKEY_BAD_HANDLE;
  object = getSecureObject(session);
  if (object == nullptr) return UKEY_BAD_HANDLE;
  // Stops a hash handle from being used in a cipher call, and the reverse.
  if (object->getType() != kind) return UKEY_NOT_SUPPORTED;
  return UKEY_OK;
}

UKeyError UKeyDevice::symmCalcInit(bool encrypt, int algorithm, int mode, int padding, int reserved,
                                   const ByteArray& key, const ByteArray& iv, Handle& session) {
  const int id = symmetricSessionId(algorithm, kind_);
  if (id == 0) return UKEY_NOT_SUPPORTED;
  SecureObjectInfo info;
  info.type = SecureObject::getAlgoId(algorithm);
  Handle handle;
  SecureObject* object = nullptr;
  UKeyError rc = sessionObject(OBJECT_TYPE_SYMMETRIC, id, info, handle, object);
  if (rc != UKEY_OK) return rc;
  auto* cipher = dynamic_cast<SymmObject*>(object);
  // An object already stored under this id can be of another class, as the map also holds the
  // device's other objects.
  if (cipher == nullptr) return UKEY_BAD_HANDLE;
  LockGuard lock;
  rc = cipher->init(encrypt, mode, padding, reserved, key, iv);
  // The caller's handle changes only on success; after a failed init the object still stays in the
  // map.
  if (rc == UKEY_OK) session = handle;
  return rc;
}

UKeyError UKeyDevice::symmCalcUpdate(Handle session, const ByteArray& in, ByteArray& out) {
  SecureObject* object = nullptr;
  const UKeyError rc = sessionInUse(session, OBJECT_TYPE_SYMMETRIC, object);
  if (rc != UKEY_OK) return rc;
  auto* cipher = dynamic_cast<SymmObject*>(object);
  if (cipher == nullptr) return UKEY_BAD_DATA;
  // Held until the return, so it spans the cipher call; the hash operations take no such lock.
  LockGuard lock;
  return cipher->update(in, out);
}

UKeyError UKeyDevice::symmCalcFinal(Handle session, ByteArray& out) {
  SecureObject* object = nullptr;
  const UKeyError rc = sessionInUse(session, OBJECT_TYPE_SYMMETRIC, object);
  if (rc != UKEY_OK) return rc;
  auto* cipher = dynamic_cast<SymmObject*>(object);
  if (cipher == nullptr) return UKEY_BAD_DATA;
  LockGuard lock;
  return cipher->final(out);
}

UKeyError UKeyDevice::hashCalcInit(Handle& session, int algorithm) {
  if (!isHashCode(algorithm)) return UKEY_NOT_SUPPORTED;
  SecureObjectInfo info;
  info.type = SecureObject::getAlgoId(algorithm);
  Handle handle;
  SecureObject* object = nullptr;
  // Code 0x36 gives id 0x1036.
  UKeyError rc = sessionObject(OBJECT_TYPE_HASH, kSessionIdBase + algorithm, info, handle, object);
  if (rc != UKEY_OK) return rc;
  auto* digest = dynamic_cast<HashObject*>(object);
  if (digest == nullptr) return UKEY_BAD_HANDLE;
  rc = digest->init();
  if (rc == UKEY_OK) session = handle;
  return rc;
}

UKeyError UKeyDevice::hashCalcUpdate(Handle session, const ByteArray& data) {
  SecureObject* object = nullptr;
  const UKeyError rc = sessionInUse(session, OBJECT_TYPE_HASH, object);
  if (rc != UKEY_OK) return rc;
  auto* digest = dynamic_cast<HashObject*>(object);
  if (digest == nullptr) return UKEY_BAD_DATA;
  return digest->update(data);
}

UKeyError UKeyDevice::hashCalcFinal(Handle session, ByteArray& out) {
  SecureObject* object = nullptr;
  const UKeyError rc = sessionInUse(session, OBJECT_TYPE_HASH, object);
  if (rc != UKEY_OK) return rc;
  auto* digest = dynamic_cast<HashObject*>(object);
  if (digest == nullptr) return UKEY_BAD_DATA;
  return digest->final(out);
}
