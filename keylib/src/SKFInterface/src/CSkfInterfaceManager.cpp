#include "CSkfInterfaceManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "DeviceEnumeration.h"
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

void CSkfInterfaceManager::refreshDevices() { m_devices = Wrap_T_EnumDevice(); }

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
  bool reused = false;
  uint32_t reusedHandle = 0;
  auto known = std::find_if(m_connected.begin(), m_connected.end(),
                            [&](const DevInfo& info) { return NameText(info.description) == name; });
  if (known != m_connected.end()) {
    ByteArrayBuffer probe(kProbeLength);
    const Handle inner = known->device.getInnerDevHandle();
    if (T_GetRandom(inner, kProbeLength, probe) == UKEY_OK) {
      reused = true;
      reusedHandle = known->handle;
      *device = skf::HandlePointer(reusedHandle);
    } else {
      // The key went away (or was disconnected): drop the entry and open afresh.
      T_CloseDevice(inner);
      m_connected.erase(known);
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
  if (T_OpenDevice(opened, inner) != UKEY_OK) return SAR_FAIL;
  if (reused) return SAR_OK;

  T_SetLanguageAndCharset(inner, kLanguageByte, kCharsetByte);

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
  entry.handle = handle;
  m_connected.push_back(entry);
  *device = skf::HandlePointer(handle);
  return SAR_OK;
}

ULONG CSkfInterfaceManager::disconnectDev(uint32_t device) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  // The entry stays: its handle keeps resolving and reaches a closed device.
  T_CloseDevice(object->getInnerDevHandle());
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
  if (object->userWaits > 0 && object->infoKept) {
    *info = object->lastInfo;
    return SAR_OK;
  }
  // Read without the module lock: the key may be busy with another
  // thread's call.
  CDeviceObj reading;
  reading.setInnerDevHandle(object->getInnerDevHandle());
  const ULONG result = skf::WithoutModuleLock([&] { return reading.getDevInfo(info); });
  if (result == SAR_OK && getDevObjByDevHandle(device, &object)) {
    object->lastInfo = *info;
    object->infoKept = true;
  }
  return result;
}

UserWait::UserWait(CSkfInterfaceManager& manager, uint32_t device) : manager_(manager), device_(device) {
  CDeviceObj* object = nullptr;
  if (manager_.getDevObjByDevHandle(device_, &object)) ++object->userWaits;
}

UserWait::~UserWait() {
  CDeviceObj* object = nullptr;
  if (manager_.getDevObjByDevHandle(device_, &object) && object->userWaits > 0) --object->userWaits;
}

ULONG CSkfInterfaceManager::setTokenInfo(uint32_t device, const char* label) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  return object->setDevInfo(label);
}

ULONG CSkfInterfaceManager::initDev(uint32_t device) {
  CDeviceObj* object = nullptr;
  if (!getDevObjByDevHandle(device, &object)) return SAR_INVALIDHANDLEERR;
  const ULONG result = object->initDev();
  if (result == SAR_OK) forgetUserPin();
  return result;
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
