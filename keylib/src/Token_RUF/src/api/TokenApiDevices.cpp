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

// Opens run one at a time: two threads opening the same key must not make
// two connections, since each new connection renegotiates the key's channel
// and leaves the other one talking with a stale key.
std::mutex& openMutex() {
  static std::mutex mutex;
  return mutex;
}

// Opens (or reopens) the device and, on success, takes an open reference
// and hands out its handle. On failure a new device is deleted, a reopened
// one taken out of the table.
UKeyError openAndRegister(UKeyDevice* device, bool directLink, Handle known, Handle& handle) {
  DeviceHandleManage& table = DeviceHandleManage::getInstance();
  UKeyError rc;
  {
    // Other threads may be working on a device that is opened again.
    LockGuard lock;
    device->SetDEZO(directLink);
    rc = device->open();
  }
  if (rc != UKEY_OK) {
    if (known.isValid()) {
      table.removeDevice(known);
    } else {
      delete device;
    }
    return rc;
  }
  if (known.isValid()) {
    // Closed by another thread while it was opened again.
    if (!table.addRef(known, device)) return UKEY_BAD_HANDLE;
    handle = known;
  } else {
    device->addRef();
    handle = table.addDevice(device);
  }
  // Loads the device's cached information; its answer is not needed here.
  DeviceInfo info;
  onDevice(handle, [&](UKeyDevice& d) { return d.getDeviceInfo(info); });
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

  std::lock_guard<std::mutex> opening(openMutex());
  DeviceHandleManage& table = DeviceHandleManage::getInstance();
  const Handle known = table.getHandle(description.m_devName);
  if (DeviceRef ref = table.getDevice(known)) {
    ByteArray probe;
    if (ref->device()->getRandom(kProbeLength, probe) == UKEY_OK) {
      if (table.addRef(known, ref->device())) {
        handle = known;
        return UKEY_OK;
      }
      // Another thread closed it during the probe: a new device follows.
    } else {
      // The key stopped answering (unplugged, or its channel was
      // renegotiated by another connection): the same device connects again.
      return openAndRegister(ref->device(), directLink, known, handle);
    }
  }

  UKeyDevice* device = UKeyDevice::createInstance(description);
  if (device == nullptr) return UKEY_NOT_SUPPORTED;
  return openAndRegister(device, directLink, Handle(), handle);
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
