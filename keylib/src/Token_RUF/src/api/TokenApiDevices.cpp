// The token API's device functions: enumeration, open and close, device
// information, settings and controls.

#include <cstdint>
#include <mutex>
#include <vector>

#include "CardLayer.h"
#include "TUVK_FileLock.h"
#include "TokenApi.h"
#include "TokenApiCall.h"
#include "UKeyDeviceV5.h"

using tokenapi::onDevice;

namespace {

const unsigned kDirectLinkProductId = 0x700B;
const int kProbeLength = 16;

// New devices are opened one at a time: two threads opening the same key
// must not make two connections, since each new connection renegotiates the
// key's channel and leaves the other one talking with a stale key. (A device
// already open connects again under its device lock.)
std::mutex& openMutex() {
  static std::mutex mutex;
  return mutex;
}

// Connects the device and loads its cached information (the answer of that
// load is not needed here). A device other threads can reach is connected
// under its device lock, which the caller holds.
UKeyError connect(UKeyDevice& device, bool directLink) {
  device.SetDEZO(directLink);
  const UKeyError rc = device.open();
  if (rc != UKEY_OK) return rc;
  DeviceInfo info;
  device.getDeviceInfo(info);
  return UKEY_OK;
}

// A new device: connected, then put in the table with one open reference;
// deleted when it does not connect.
UKeyError openNew(UKeyDevice* device, bool directLink, Handle& handle) {
  const UKeyError rc = connect(*device, directLink);
  if (rc != UKEY_OK) {
    delete device;
    return rc;
  }
  device->addRef();
  handle = DeviceHandleManage::getInstance().addDevice(device);
  return UKEY_OK;
}

// A device of the table that stopped answering (unplugged, or its channel
// renegotiated by another connection) connects again and gains an open
// reference; taken out of the table when it does not connect.
UKeyError reopen(DeviceUse& use, bool directLink, Handle known, Handle& handle) {
  DeviceHandleManage& table = DeviceHandleManage::getInstance();
  const UKeyError rc = connect(*use, directLink);
  if (rc != UKEY_OK) {
    table.removeDevice(known);
    return rc;
  }
  // Closed by another thread while it was connected again.
  if (!table.addRef(known, use.device())) return UKEY_BAD_HANDLE;
  handle = known;
  return UKEY_OK;
}

}  // namespace

bool T_EnumDevice(ByteArrayBuffer& out) {
  std::vector<DeviceDescription> keys;
  c_enumDevice(keys);
  if (keys.empty()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 && !out.append(ByteArray("$"))) return false;
    if (!out.append(keys[i].serialization())) return false;
  }
  return true;
}

UKeyError T_OpenDevice(DeviceDescription& description, Handle& handle) {
  const ByteArray enumerated = description.m_devName;
  // The node path and the two bytes of the product id.
  if (enumerated.length() < 3) return UKEY_BAD_ARGUMENT;
  const unsigned length = enumerated.length();
  const unsigned productId = static_cast<unsigned>(enumerated[length - 2]) << 8 | enumerated[length - 1];
  description.m_devName = enumerated.left(length - 2);
  const bool directLink = productId == kDirectLinkProductId;

  DeviceHandleManage& table = DeviceHandleManage::getInstance();
  // A device already open is probed (and connected again) under its own
  // device lock only: it waits while another thread's operation on that key
  // waits for the user, and must not hold up the opening of other keys.
  std::unique_lock<std::mutex> opening(openMutex(), std::defer_lock);
  const Handle known = table.getHandle(description.m_devName);
  if (DeviceUse use = table.useDevice(known)) {
    ByteArray probe;
    if (use->getRandom(kProbeLength, probe) == UKEY_OK) {
      if (table.addRef(known, use.device())) {
        handle = known;
        return UKEY_OK;
      }
    } else {
      // Connecting again renegotiates the key's channel, like a new device's
      // connection: never beside one, and only while this device is still
      // the table's (a device closed meanwhile may have been followed by a
      // new connection, which the probe's failure may come from).
      opening.lock();
      if (table.getDevice(known)) return reopen(use, directLink, known, handle);
    }
    // Another thread closed it during the probe: a new device follows.
  }

  if (!opening.owns_lock()) opening.lock();
  // Opened by another thread meanwhile: connected just now, no probe.
  const Handle opened = table.getHandle(description.m_devName);
  if (DeviceRef ref = table.getDevice(opened)) {
    if (table.addRef(opened, ref->device())) {
      handle = opened;
      return UKEY_OK;
    }
  }
  UKeyDevice* device = UKeyDevice::createInstance(description);
  if (device == nullptr) return UKEY_NOT_SUPPORTED;
  return openNew(device, directLink, handle);
}

UKeyError T_CloseDevice(Handle device) {
  return DeviceHandleManage::getInstance().release(device, false) ? UKEY_OK : UKEY_BAD_HANDLE;
}

UKeyError T_RealCloseDevice(Handle device) {
  return DeviceHandleManage::getInstance().release(device, true) ? UKEY_OK : UKEY_BAD_HANDLE;
}

UKeyError T_GetInfo(Handle device, DeviceInfo& info) {
  return onDevice(device, [&](UKeyDevice& d) { return d.getDeviceInfo(info); });
}

UKeyError T_SetTokenName(Handle device, ByteArray& name) {
  return onDevice(device, [&](UKeyDevice& d) { return d.setTokenName(name); });
}

UKeyError T_InitToken(Handle device, UKeyPin& pin) {
  if (pin.isEmpty()) return UKEY_BAD_ARGUMENT;
  return onDevice(device, [&](UKeyDevice& d) { return d.initToken(pin); });
}

UKeyError T_GetRandom(Handle device, unsigned n, ByteArrayBuffer& out) {
  if (!device.isValid()) return UKEY_BAD_HANDLE;
  if (out.capacity() < n) return UKEY_BUFFER_TOO_SMALL;
  if (n == 0) return UKEY_BAD_ARGUMENT;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray random;
    return tokenapi::copyOut(d.getRandom(static_cast<int>(n), random), random, out);
  });
}

UKeyError T_SetLanguageAndCharset(Handle device, int language, int charset) {
  return onDevice(device, [&](UKeyDevice& d) {
    return d.setLanguageAndCharset(static_cast<unsigned char>(language), static_cast<unsigned char>(charset));
  });
}

UKeyError T_ControlDev(Handle device, unsigned code, void* first, void* second) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    switch (code) {
      case TOKEN_CONTROL_SET_QUICK_LOGIN:
        return d.setQuickLoginConfig(first != nullptr);
      case TOKEN_CONTROL_GET_QUICK_LOGIN: {
        if (first == nullptr) return UKEY_BAD_ARGUMENT;
        bool on = true;
        const UKeyError rc = d.getQuickLoginConfig(on);
        if (rc == UKEY_OK) *static_cast<int*>(first) = on ? 1 : 0;
        return rc;
      }
      case TOKEN_CONTROL_OBJECT_TYPE: {
        auto* bankKey = dynamic_cast<UKeyDeviceV5*>(&d);
        if (bankKey == nullptr) return UKEY_BAD_HANDLE;
        if (second == nullptr) return UKEY_BAD_ARGUMENT;
        LockGuard lock;
        if (d.getDeviceHandle().transport == nullptr) return UKEY_BAD_HANDLE;
        SecureObjectInfo info;
        const int rc = bankKey->readSoInfo(static_cast<int>(reinterpret_cast<std::intptr_t>(first)), info);
        if (rc != UKEY_OK) return rc;
        *static_cast<int*>(second) = info.type;
        return UKEY_OK;
      }
      case TOKEN_CONTROL_CA_SERIAL: {
        ByteArray serial;
        return c_cfca_getSN(d.getDescription(), serial);
      }
      default:
        return UKEY_NOT_SUPPORTED;
    }
  });
}

UKeyError T_ExportCipherPublicKeys(Handle, const ByteArray&, ByteArrayBuffer&) { return UKEY_NOT_SUPPORTED; }
UKeyError T_SendCommand(Handle, const ByteArray&, ByteArrayBuffer&) { return UKEY_NOT_SUPPORTED; }
