/*
 * Opens and closes the connection to a key and builds the objects that stand for its slots. open
 * connects and calls loadFromKey, which reads the device information, then the two tables of "P2",
 * and last makes the object map. The order matters: configFile_ needs the connected handle, and
 * key-pair objects take their state from soids_. If loading fails, open drops the objects and the
 * connection again.
 */
#include "UKeyDeviceV5.h"

#include <vector>

#include "AsymmObjectV5.h"
#include "AuthObjectV5.h"
#include "CardLayer.h"
#include "HashObject.h"
#include "StatusWords.h"
#include "SymmObjectV5.h"
#include "TUVK_FileLock.h"

// Construction, opening and closing, and the object map.

namespace {

constexpr int kKeyPairKind = 3;
constexpr int kSymmetricKind = 2;

}  // namespace

UKeyDeviceV5::UKeyDeviceV5(const DeviceDescription& description) : UKeyDevice(description, 1) {
  // The value 1 keeps makeObjectMap from dropping the cached tables on the first open.
  cacheFlag_ = 1;
  configFile_.setCacheFlag(true);
}

// A device deleted while connected (a failed open, or no close) lets its
// connection go.
UKeyDeviceV5::~UKeyDeviceV5() {
  if (connected()) c_disconnectDevice(deviceHandle_);
}

UKeyError UKeyDeviceV5::open() {
  LockGuard lock;
  // Opening again (after the key stopped answering) starts a new connection.
  if (connected()) c_disconnectDevice(deviceHandle_);
  if (!c_connectDevice(description_, deviceHandle_)) return UKEY_CONNECT_FAILED;
  const UKeyError rc = loadFromKey();
  if (rc != UKEY_OK) {
    clearObjectMap();
    c_disconnectDevice(deviceHandle_);
  }
  return rc;
}

UKeyError UKeyDeviceV5::loadFromKey() {
  // Starts from an empty record, so nothing from an earlier connection remains if the key cannot
  // be read.
  deviceInfo_ = DeviceInfo();
  const int sw = c_getDeviceInfo(deviceHandle_, deviceInfo_);
  if (sw != kSwOk) return UKeyError(UKEY_DEVINFO_FAILED, sw);
  configFile_.init(deviceHandle_);
  ByteArray table;
  // readSoInfo fetches from the key and getSoidState then hands out that cached copy. The
  // container table below goes the same way.
  if (!configFile_.readSoInfo() || !configFile_.getSoidState(table) || !soids_.init(table)) return UKEY_SO_TABLE_FAILED;
  if (!configFile_.readContainerInfo() || !configFile_.getContainerInfo(table) || !containers_.init(table))
    return UKEY_CONTAINER_TABLE_FAILED;
  return makeObjectMap() != 0 ? UKEY_FAIL : UKEY_OK;
}

UKeyError UKeyDeviceV5::close() {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  // The objects go while the connection still exists. The description is emptied as well, so after
  // close this object no longer names a device.
  clearObjectMap();
  description_ = DeviceDescription();
  return c_disconnectDevice(deviceHandle_) ? UKEY_OK : UKEY_DISCONNECT_FAILED;
}

int UKeyDeviceV5::makeObjectMap() {
  clearObjectMap();
  // Any other value asks for fresh tables: the cached copies are dropped once and the flag goes
  // back to 1. soids_ and containers_ keep what they were loaded with.
  if (cacheFlag_ != 1) {
    configFile_.clearIdxData();
    cacheFlag_ = 1;
  }
  std::vector<unsigned char> ids;
  if (!soids_.enumSoidByType(deviceHandle_, kKeyPairKind, ids)) return UKEY_FAIL;
  Handle handle;
  // Idle key pairs are not in ids, so the map starts with the occupied ones only.
  for (unsigned char id : ids) {
    SecureObject* object = createSoInstance(kKeyPairKind, id);
    if (!addSecureObject(object, handle)) return UKEY_BAD_DATA;
  }
  // The two PINs have fixed ids and are added without consulting the table.
  for (int pinId : {1, 2}) {
    if (!addSecureObject(createSoInstance(OBJECT_TYPE_AUTH, pinId), handle)) return UKEY_BAD_DATA;
  }
  if (!soids_.enumSoidByType(deviceHandle_, kSymmetricKind, ids)) return UKEY_FAIL;
  for (unsigned char id : ids) {
    SecureObject* object = createSoInstance(kSymmetricKind, id);
    // A symmetric slot without a usable description or a supported type is left out, and opening
    // goes on without it.
    if (object != nullptr) addSecureObject(object, handle);
  }
  return UKEY_OK;
}

int UKeyDeviceV5::readSoInfo(int id, SecureObjectInfo& info) {
  ByteArray answer;
  if (c_readSoidInfo(deviceHandle_, static_cast<unsigned char>(id), answer) != kSwOk) return UKEY_FAIL;
  // One byte is the type alone; five bytes are the type followed by two fields of two bytes, at
  // positions 1 and 3. info is not touched when the answer is refused.
  if (answer.length() != 1 && answer.length() != 5) return UKEY_FAIL;
  info.type = answer[0];
  if (answer.length() == 5) {
    info.fields[0] = answer.sub(1, 2);
    info.fields[1] = answer.sub(3, 2);
  }
  return UKEY_OK;
}

SecureObject* UKeyDeviceV5::createSoInstance(int kind, int id) {
  SecureObjectInfo info;
  // Only slots on the key have a description to read. For hash and PIN objects info stays at its
  // defaults and the key is not asked.
  if ((kind == kSymmetricKind || kind == kKeyPairKind) && readSoInfo(id, info) != UKEY_OK) return nullptr;
  return createSoInstance(kind, id, info);
}

SecureObject* UKeyDeviceV5::createSoInstance(int kind, int id, SecureObjectInfo info) {
  switch (kind) {
    case kKeyPairKind: {
      const int type = SecureObject::getAlgoType(info.type);
      if (type != 16 && type != 17 && type != 18) return nullptr;
      int state = 0;
      // The range check comes before the cast: an id of 0x181 would otherwise become 0x81 and pick
      // up the state of another slot.
      if (id < 0 || id > 0xFF || soids_.getSoidState(static_cast<unsigned char>(id), state) != UKEY_OK) return nullptr;
      auto* object = new AsymmObjectV5(this, id);
      object->setSoInfo(info);
      object->setState(static_cast<unsigned char>(state));
      return object;
    }
    case kSymmetricKind: {
      SymmObject* object = SymmObjectV5::createObject(this, id, info);
      if (object != nullptr) object->setSoInfo(info);
      return object;
    }
    case OBJECT_TYPE_HASH: {
      HashObject* object = HashObject::createObject(this, id, info);
      if (object != nullptr) object->setSoInfo(info);
      return object;
    }
    case OBJECT_TYPE_AUTH:
      return id == 1 || id == 2 ? new AuthObjectV5(this, id) : nullptr;
    default:
      return nullptr;
  }
}
