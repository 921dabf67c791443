// Preparing the key's containers for a new key pair or certificate: clearing
// what a pair would leave unused, and making sure the key's own ("real")
// container of the pair's kind exists.

#include <algorithm>

#include "RealContainerName.h"
#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

constexpr int kKeyPairObjects = 3;
constexpr unsigned kMaxKeyPairObjects = 16;
constexpr char kVirtualContainer[] = "TUVK_VIRTUAL_CONTAINER_MAROVIA";

// Gives the containerType values used in the records: 1 for RSA, 2 for SM2.
int typeOf(bool sm2) { return sm2 ? 2 : 1; }

}  // namespace

// Looks among the containers already held first, so a repeated call gets the same handle and no
// second entry. A new entry starts from an empty record with type 0.
bool CApplicationObj::openVirtualContainer(uint32_t* container) {
  const ByteArray name(kVirtualContainer);
  for (const CtnInfo& info : containers) {
    if (info.name == name) {
      *container = info.container.handle;
      return true;
    }
  }
  return addContainer(name, ContainerInfo(), 0, container) == SAR_OK;
}

// Requires a login and works on a fresh list of records from the key. The list is handed on by
// reference, because the clearing shortens it.
ULONG CApplicationObj::resetUnUsedKey(bool sm2, ByteArray current, ByteArray* /*realName*/) {
  if (login.state == 0) return SAR_USER_NOT_LOGGED_IN;
  std::vector<ContainerInfo> records;
  if (T_EnumContainer(device, records) != UKEY_OK) return SAR_UNKNOWNERR;
  return MID_ResetUnusedObj(sm2, current, records) ? SAR_OK : SAR_UNKNOWNERR;
}

// Works in two passes: first the containers, then the key pair objects that no remaining record
// names. A failure stops at once, and what was deleted before it stays deleted.
bool CApplicationObj::MID_ResetUnusedObj(bool sm2, const ByteArray& current, std::vector<ContainerInfo>& records) {
  for (auto record = records.begin(); record != records.end();) {
    const ByteArray name = record->name.toByteArray();
    const int type = record->containerType;
    const bool sameKind = type == typeOf(sm2);
    // Kept are the real containers of either kind, the current one, and those typed for the other
    // algorithm. With sm2 true, a type 1 record stays, while types 2 and 0 go unless their name
    // saves them.
    if (skf::isRealConName(serial, skf::kAnyRealContainer, name) || name == current || (type != 0 && !sameKind)) {
      ++record;
      continue;
    }
    if (deleteContainer(name) != SAR_OK) return false;
    // The record must leave the list too, or the second pass would still count its keys as named.
    record = records.erase(record);
  }

  Handle objects[kMaxKeyPairObjects];
  // Goes in as the capacity of objects and comes back as the number to walk.
  unsigned count = kMaxKeyPairObjects;
  if (T_EnumObject(device, kKeyPairObjects, objects, count) != UKEY_OK) return false;
  for (unsigned i = 0; i < count; ++i) {
    const bool named = std::any_of(records.begin(), records.end(), [&](const ContainerInfo& record) {
      // Either half is enough: an object used only as an exchange key is still in use.
      return record.firstKey == objects[i] || record.secondKey == objects[i];
    });
    if (named) continue;
    UKeyPin pin;
    if (T_ResetObject(device, objects[i], pin) != UKEY_OK) return false;
  }
  return true;
}

ULONG CApplicationObj::createRealContainer(bool sm2, const ByteArray& /*current*/, ByteArray* realName) {
  if (login.state == 0) return SAR_USER_NOT_LOGGED_IN;
  std::vector<ContainerInfo> records;
  if (T_EnumContainer(device, records) != UKEY_OK) return SAR_UNKNOWNERR;
  return genRealCon(sm2, records, realName) == SAR_OK ? SAR_OK : SAR_UNKNOWNERR;
}

// Finds the real container of the wanted kind, or creates it and writes its record. *realName is
// set only on success.
ULONG CApplicationObj::genRealCon(bool sm2, const std::vector<ContainerInfo>& records, ByteArray* realName) {
  const int kind = sm2 ? skf::kSm2RealContainer : skf::kRsaRealContainer;
  auto real = std::find_if(records.begin(), records.end(), [&](const ContainerInfo& record) {
    return skf::isRealConName(serial, kind, record.name.toByteArray());
  });
  uint32_t handle = 0;
  ByteArray name;
  if (real != records.end()) {
    name = real->name.toByteArray();
    // An existing container is opened just to learn that it can be; the handle is closed again at
    // once.
    const ULONG opened = openContainer(name, &handle);
    if (opened != SAR_OK) return opened;
    closeContainer(handle);
  } else {
    name = skf::RealContainerName(serial, sm2);
    const ULONG created = createContainer(name, typeOf(sm2), &handle);
    if (created != SAR_OK) return created;
    // A new container lives in memory until its record is written.
    ContainerInfo record;
    record.name.append(name);
    record.containerType = typeOf(sm2);
    const UKeyError written = T_UpdateContainerInfo(device, record);
    // Closed before the result is looked at, so the handle is released on both paths.
    closeContainer(handle);
    if (written != UKEY_OK) return SAR_FAIL;
  }
  *realName = name;
  return SAR_OK;
}
