/*
 * Turns the ids kept in soids_ into SecureObject instances, registers them with the device and
 * gives the caller handles to them. Types 2 and 3 are accepted. enumObjects makes an instance for
 * each listed id, while getIdleObject first looks for one already registered. Attributes are then
 * read through such a handle, which must lead to a key pair.
 */
#include <vector>

#include "AsymmObjectV5.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"

// Listing objects, handing out idle key-pair slots, reading attributes.

UKeyError UKeyDeviceV5::enumObjects(int type, std::list<Handle>& objects) {
  if (type != 2 && type != 3) return UKEY_BAD_ARGUMENT;
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  objects.clear();
  std::vector<unsigned char> ids;
  // A false answer ends as an empty list with UKEY_OK; the list was cleared above.
  if (!soids_.enumSoidByType(deviceHandle_, type, ids)) return UKEY_OK;
  for (unsigned char id : ids) {
    SecureObject* object = createSoInstance(type, id);
    if (object == nullptr) return UKEY_SO_CREATE_FAILED;
    Handle handle;
    if (!addSecureObject(object, handle)) return UKEY_BAD_DATA;
    objects.push_back(handle);
  }
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::getIdleObject(int type, Handle& object, UKeyPin&) {
  if (type != 2 && type != 3) return UKEY_BAD_ARGUMENT;
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  unsigned char id = 0;
  const int rc = soids_.getIdleSoid(type, id);
  if (rc != UKEY_OK) return rc;
  const Handle existing = getSecureObjectHandle(id);
  // A slot that already has an object is handed out again, since a second instance for the same id
  // would carry a state of its own.
  if (existing.isValid()) {
    object = existing;
    return UKEY_OK;
  }
  SecureObject* made = createSoInstance(type, id);
  if (made == nullptr) return UKEY_SO_CREATE_FAILED;
  made->setState(0);
  if (!addSecureObject(made, object)) {
    // Until addSecureObject succeeds the new instance belongs to this method, so it is deleted
    // here.
    delete made;
    return UKEY_BAD_DATA;
  }
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::readSecureObjectAttributes(Handle object, std::map<int, ByteArrayBuffer>& attributes, UKeyPin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  SecureObject* stored = getSecureObject(object);
  if (stored == nullptr) return UKEY_BAD_HANDLE;
  if (stored->getType() != OBJECT_TYPE_KEYPAIR) return UKEY_NOT_SUPPORTED;
  auto* pair = dynamic_cast<AsymmObjectV5*>(stored);
  if (pair == nullptr) return UKEY_FAIL;
  return pair->readAttr(attributes);
}
