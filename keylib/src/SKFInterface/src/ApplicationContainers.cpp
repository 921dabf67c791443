// The containers of an application object: the key's container table seen
// through the token API, and the containers the application holds open.

#include <algorithm>
#include <cstring>
#include <string>

#include "RealContainerName.h"
#include "SkfHandles.h"
#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

// ORed into a container's handle to make the handle of its first key entry.
constexpr unsigned kFirstKeyIndex = 1;

bool named(const CtnInfo& info, const ByteArray& name) { return info.name == name; }

}  // namespace

// Matches the full handle value. The pointer handed out reaches into this application's own entry,
// so it must not be used after that container is closed or deleted; on a miss *object is left as
// it was.
bool CApplicationObj::getCtnObj(uint32_t container, CContainerObj** object) {
  for (CtnInfo& info : containers) {
    if (info.container.handle == container) {
      *object = &info.container;
      return true;
    }
  }
  return false;
}

ULONG CApplicationObj::addContainer(const ByteArray& name, const ContainerInfo& record, int type,
                                    uint32_t* container) {
  // The indices of the open containers are collected first so that the new one gets an index none
  // of them holds. An answer of 0 means that none is free, and the caller then gets handle 0.
  std::vector<unsigned> indices;
  for (const CtnInfo& info : containers) indices.push_back(skf::ContainerIndex(info.container.handle));
  const unsigned index = skf::AllocateIndex(indices, skf::kMaxContainers);
  if (index == 0) {
    *container = 0;
    return SAR_FAIL;
  }
  CtnInfo entry;
  entry.name = name;
  CContainerObj& object = entry.container;
  object.handle = skf::ContainerHandle(handle, index);
  // An index freed by a close can be given out again, so a handle value may come back for another
  // container; the fresh id is what tells the two objects apart.
  object.id = skf::NewObjectId();
  object.device = device;
  object.signKey = record.firstKey;
  object.signKeyCopy = record.firstKey;
  object.exchangeKey = record.secondKey;
  object.containerType = type;
  object.m_ctnName = name;
  // Every container starts with its first key entry, not yet holding a key.
  object.sessionKeys.push_back(SessionKey{object.handle | kFirstKeyIndex, Handle()});
  containers.push_back(entry);
  *container = object.handle;
  return SAR_OK;
}

// Lists what is on the key, not what is open here, in the reverse of the order the token API
// gives. Names end in a zero byte and one more closes the list: records A then B give B, 0, A, 0,
// 0, so a size of 5. With no containers the size is 0 and nothing is written.
ULONG CApplicationObj::enumContainer(LPSTR names, ULONG* size) const {
  std::vector<ContainerInfo> records;
  if (T_EnumContainer(device, records) != UKEY_OK) return SAR_FAIL;
  std::string list;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    list.append(reinterpret_cast<const char*>(record->name.data()), record->name.length());
    list.push_back('\0');
  }
  if (!list.empty()) list.push_back('\0');
  const ULONG needed = static_cast<ULONG>(list.size());
  if (names != nullptr) {
    // A short buffer receives no partial list, just the size to retry with. A null buffer skips
    // this test and serves as a size query.
    if (*size < needed) {
      *size = needed;
      return SAR_BUFFER_TOO_SMALL;
    }
    if (!list.empty()) std::memcpy(names, list.data(), list.size());
  }
  *size = needed;
  return SAR_OK;
}

// A container already open answers with its existing handle and the key is not asked. Otherwise
// its record is read from the key, which also supplies the type.
ULONG CApplicationObj::openContainer(const ByteArray& name, uint32_t* container) {
  if (findContainer(name, container)) return SAR_OK;
  ContainerInfo record;
  const ULONG read = readContainer(name, &record);
  if (read != SAR_OK) return read;
  return enterContainer(name, record, record.containerType, container);
}

bool CApplicationObj::findContainer(const ByteArray& name, uint32_t* container) const {
  auto open = std::find_if(containers.begin(), containers.end(), [&](const CtnInfo& c) { return named(c, name); });
  if (open == containers.end()) return false;
  *container = open->container.handle;
  return true;
}

ULONG CApplicationObj::readContainer(const ByteArray& name, ContainerInfo* record) const {
  DeviceInfo info;
  // Just the success of this read counts, its content is not used: it gives a key that cannot be
  // read a different error from a container that cannot be connected.
  if (T_GetInfo(device, info) != UKEY_OK) return SAR_KEYINFOTYPEERR;
  if (T_ConnectContainer(device, name, *record) != UKEY_OK) return SAR_FAIL;
  return SAR_OK;
}

ULONG CApplicationObj::enterContainer(const ByteArray& name, const ContainerInfo& record, int type,
                                      uint32_t* container) {
  // The key answers an existing container of that name as created; an open
  // one keeps its object and handle.
  if (findContainer(name, container)) return SAR_OK;
  return addContainer(name, record, type, container);
}

// Needs the login that a successful verifyPIN leaves in state 1. The key creates the container
// before an entry is added here, so a refusal by the key leaves the open containers unchanged. The
// type comes from the caller, not from the key's record.
ULONG CApplicationObj::createContainer(const ByteArray& name, int type, uint32_t* container) {
  if (login.state != 1) return SAR_USER_NOT_LOGGED_IN;
  ContainerInfo record;
  const ULONG created = createOnKey(name, &record);
  if (created != SAR_OK) return created;
  return enterContainer(name, record, type, container);
}

ULONG CApplicationObj::createOnKey(const ByteArray& name, ContainerInfo* record) const {
  const UKeyError result = T_CreateContainer(device, name, *record);
  // A full container table keeps its own error code; other failures become SAR_FAIL.
  if (result == UKEY_NO_FREE_CONTAINER) return SAR_REACH_MAX_CONTAINER_COUNT;
  return result == UKEY_OK ? SAR_OK : SAR_FAIL;
}

ULONG CApplicationObj::deleteContainer(const ByteArray& name) {
  if (login.state != 1) return SAR_USER_NOT_LOGGED_IN;
  const ULONG deleted = deleteOnKey(name, login.pin);
  // The open object goes only after the key has deleted the container; if the key fails, the
  // object and its handle keep working as before.
  if (deleted == SAR_OK) forgetContainer(name);
  return deleted;
}

ULONG CApplicationObj::deleteOnKey(const ByteArray& name, UKeyPin pin) const {
  return T_DeleteContainer(device, name, pin) == UKEY_OK ? SAR_OK : SAR_FAIL;
}

// A name that is not open here is no error, since a container can be deleted without having been
// opened.
void CApplicationObj::forgetContainer(const ByteArray& name) {
  containers.erase(std::remove_if(containers.begin(), containers.end(), [&](const CtnInfo& c) { return named(c, name); }),
                   containers.end());
}

ULONG CApplicationObj::closeContainer(uint32_t container) {
  // Host containers stay open until their application closes.
  auto found = std::find_if(containers.begin(), containers.end(), [&](const CtnInfo& c) {
    return c.container.handle == container &&
           (c.name == skf::RealContainerName(serial, false) || c.name == skf::RealContainerName(serial, true));
  });
  // An unknown handle, or one of a host container, changes nothing and still answers SAR_OK.
  if (found != containers.end()) containers.erase(found);
  return SAR_OK;
}
