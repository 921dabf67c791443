#include "CSkfInterfaceManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "DevInfoRecord.h"
#include "DeviceEnumeration.h"
#include "KeyNodeIdentity.h"
#include "SkfExport.h"
#include "SkfHandles.h"
#include "TokenApi.h"

namespace {

constexpr unsigned kProbeLength = 16;
// Language 0x804 (zh-CN) as the key's language byte; character set 0.
constexpr int kLanguageByte = 0x81;
constexpr int kCharsetByte = 0;

}  // namespace

CSkfInterfaceManager& CSkfInterfaceManager::getInstance() {
  static CSkfInterfaceManager instance;
  return instance;
}

CSkfInterfaceManager::CSkfInterfaceManager() { bReady = init(); }

bool CSkfInterfaceManager::init() {
  bVerifyPin = false;
  return true;
}

// The enumeration reaches the devices: without the module lock.
void CSkfInterfaceManager::refreshDevices() {
  std::vector<DeviceDescription> found = skf::WithoutModuleLock([] { return Wrap_T_EnumDevice(); });
  m_devices = std::move(found);
}

ULONG CSkfInterfaceManager::enumDev(LPSTR nameList, ULONG* size) {
  refreshDevices();
  std::string list;
  for (const DeviceDescription& d : m_devices) {
    list.append(reinterpret_cast<const char*>(d.m_devName.data()), d.m_devName.length());
    list.push_back('\0');
  }
  if (!list.empty()) list.push_back('\0');
  if (list.size() <= 1) {
    *size = 0;
    return SAR_OK;
  }
  const ULONG needed = static_cast<ULONG>(list.size());
  if (nameList == nullptr) {
    *size = needed;
    return SAR_OK;
  }
  if (*size < needed) return SAR_BUFFER_TOO_SMALL;
  std::memcpy(nameList, list.data(), list.size());
  *size = needed;
  return SAR_OK;
}

ULONG CSkfInterfaceManager::connectDev(const char* name, DEVHANDLE* device) {
  auto connectedNamed = [&]() {
    return std::find_if(m_connected.begin(), m_connected.end(),
                        [&](const DevInfo& info) { return NameText(info.description) == name; });
  };
  bool reused = false;
  uint32_t reusedHandle = 0;
  auto known = connectedNamed();
  if (known != m_connected.end()) {
    // The probe waits while another call works on the key.
    const uint32_t handle = known->handle;
    const uint64_t id = known->device.id;
    const Handle inner = known->device.getInnerDevHandle();
    const skf::KeyWork work(known->device.keyWork);
    const bool answers = skf::WithoutModuleLock([&] {
      ByteArrayBuffer probe(kProbeLength);
      return T_GetRandom(inner, kProbeLength, probe) == UKEY_OK;
    });
    if (answers) {
      reused = true;
      reusedHandle = handle;
      *device = skf::HandlePointer(reusedHandle);
    } else {
      // The key went away (or was disconnected): drop the entry and open afresh.
      skf::WithoutModuleLock([&] { T_CloseDevice(inner); });
      known = std::find_if(m_connected.begin(), m_connected.end(),
                           [&](const DevInfo& info) { return info.handle == handle && info.device.id == id; });
      if (known != m_connected.end()) m_connected.erase(known);
    }
  }

  refreshDevices();
  auto listed = std::find_if(m_devices.begin(), m_devices.end(),
                             [&](const DeviceDescription& d) { return NameText(d) == name; });
  if (listed == m_devices.end()) return SAR_FAIL;
  const DeviceDescription enumerated = *listed;
  bDEZO = ProductIdOf(enumerated) == kDirectLinkProductId;

  DeviceDescription opened = enumerated;
  Handle inner;
  // Taken before the open: a key put in the port meanwhile never lends its
  // node's identity to the connection of the one that left.
  const KeyNodeIdentity node =
      reused ? KeyNodeIdentity() : skf::WithoutModuleLock([&] { return NodeIdentityOf(enumerated); });
  const UKeyError openResult = skf::WithoutModuleLock([&] {
    const UKeyError rc = T_OpenDevice(opened, inner);
    if (rc == UKEY_OK && !reused) T_SetLanguageAndCharset(inner, kLanguageByte, kCharsetByte);
    return rc;
  });
  if (openResult != UKEY_OK) return SAR_FAIL;
  if (reused) return SAR_OK;

  // Another thread connected the key meanwhile: its entry serves, and this
  // open reference counts as one more connection, as a reused one does.
  known = connectedNamed();
  if (known != m_connected.end()) {
    *device = skf::HandlePointer(known->handle);
    return SAR_OK;
  }
  std::vector<uint32_t> handles;
  for (const DevInfo& info : m_connected) handles.push_back(info.handle);
  uint32_t handle = 0;
  if (skf::AllocateDeviceHandle(handles, &handle) != SAR_OK) {
    *device = nullptr;
    return SAR_UNKNOWNERR;
  }
  DevInfo entry;
  entry.description = enumerated;
  entry.device.setInnerDevHandle(inner);
  entry.device.setExtDevHandle(handle);
  entry.device.id = skf::NewObjectId();
  entry.device.node = node;
  entry.handle = handle;
  m_connected.push_back(entry);
  *device = skf::HandlePointer(handle);
  return SAR_OK;
}

ULONG CSkfInterfaceManager::disconnectDev(uint32_t device) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  // The entry stays: its handle keeps resolving and reaches a closed device.
  // The close of the last reference takes the cross-process lock.
  const Handle inner = object->getInnerDevHandle();
  object->dropInfo();
  skf::WithoutModuleLock([&] { T_CloseDevice(inner); });
  return SAR_OK;
}

ULONG CSkfInterfaceManager::getDevState(const char* name, ULONG* state) {
  refreshDevices();
  const size_t length = std::strlen(name);
  *state = DEV_ABSENT_STATE;
  for (const DeviceDescription& d : m_devices) {
    if (d.m_devName.length() == length && std::memcmp(d.m_devName.data(), name, length) == 0) {
      *state = DEV_PRESENT_STATE;
      break;
    }
  }
  return SAR_OK;
}

ULONG CSkfInterfaceManager::getDevInfo(uint32_t device, DEVINFO* info) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const std::shared_ptr<std::recursive_mutex> keyWork = object->keyWork;
  std::unique_lock<std::recursive_mutex> idle(*keyWork, std::try_to_lock);
  if (!idle.owns_lock() && object->infoKept) {
    // Another call works on the key (it waits for the user, for the key, or
    // for another process that holds it): the information this connection
    // read last, while the key's node is the one it opened. A node that is
    // gone is a key that left; one made anew may be another key under the
    // same name, which this connection does not reach: the read below tells.
    const KeyNodeIdentity opened = object->node;
    const KeyNodeIdentity now = skf::WithoutModuleLock([&] { return NodeIdentityAt(opened.path); });
    if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
    if (SameNode(opened, now) && object->infoKept) {
      FillDevInfo(object->lastInfo, info);
      return SAR_OK;
    }
    object->dropInfo();
    if (opened.present && !now.present) return SAR_FAIL;
  }
  const skf::KeyWork work(idle.owns_lock() ? nullptr : keyWork);
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CDeviceObj reading;
  reading.setInnerDevHandle(object->getInnerDevHandle());
  DeviceInfo read;
  const ULONG result = skf::WithoutModuleLock([&] { return reading.getDevInfo(info, &read); });
  if ((object = sameDevice(device, id)) != nullptr) {
    if (result == SAR_OK)
      object->keepInfo(read);
    else
      object->dropInfo();
  }
  return result;
}

ULONG CSkfInterfaceManager::setTokenInfo(uint32_t device, const char* label) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(object->keyWork);
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CDeviceObj writing;
  writing.setInnerDevHandle(object->getInnerDevHandle());
  return skf::WithoutModuleLock([&] { return writing.setDevInfo(label); });
}

ULONG CSkfInterfaceManager::initDev(uint32_t device) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(object->keyWork);
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CDeviceObj initialising;
  initialising.setInnerDevHandle(object->getInnerDevHandle());
  // Waits for the key's button.
  const ULONG result = skf::WithoutModuleLock([&] { return initialising.initDev(); });
  // The key's PIN is the default one now, whatever was kept meanwhile.
  if (result == SAR_OK) forgetUserPin();
  return result;
}

ULONG CSkfInterfaceManager::genRandom(uint32_t device, BYTE* out, ULONG length) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  const uint64_t id = object->id;
  const skf::KeyWork work(object->keyWork);
  if ((object = sameDevice(device, id)) == nullptr) return SAR_INVALIDHANDLEERR;
  CDeviceObj reading;
  reading.setInnerDevHandle(object->getInnerDevHandle());
  return skf::WithoutModuleLock([&] { return reading.genRandom(out, length); });
}

bool CSkfInterfaceManager::getDevObjByDevHandle(uint32_t device, CDeviceObj** object) {
  for (DevInfo& info : m_connected) {
    if (info.handle == device) {
      *object = &info.device;
      return true;
    }
  }
  return false;
}
