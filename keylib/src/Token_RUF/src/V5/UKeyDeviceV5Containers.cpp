/*
 * Translates between container records, which refer to two key pairs by one-byte ids, and
 * ContainerInfo, which carries handles. Records read through containers_ become handles in
 * containerInfoOf; updateContainer goes the other way and writes id 0 where a handle has no
 * object. Deleting resets the keys first and therefore needs the user PIN.
 */
#include "SecureObject.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"

// Containers: names given to the key pairs of the key.

ContainerInfo UKeyDeviceV5::containerInfoOf(const ContainerConfigData& data, bool onlyInUse) {
  ContainerInfo info;
  info.name = data.name;
  const auto handleOf = [&](unsigned char id) {
    int state = 0;
    // With onlyInUse set, a key in state 1, the state resetSteps records, gets an empty handle,
    // and so does a key whose state can't be read.
    if (onlyInUse && (soids_.getSoidState(id, state) != UKEY_OK || state == 1)) return Handle();
    return getSecureObjectHandle(id);
  };
  info.firstKey = handleOf(data.firstKeyId);
  info.secondKey = handleOf(data.secondKeyId);
  info.containerType = data.type;
  return info;
}

UKeyError UKeyDeviceV5::enumContainers(std::vector<ContainerInfo>& containers) {
  if (!connected()) return UKEY_BAD_HANDLE;
  std::vector<ContainerConfigData> entries;
  const int rc = containers_.enumContainer(entries);
  if (rc != UKEY_OK) return rc;
  // Cleared only after the read succeeded, so an error leaves the caller's list as it was.
  containers.clear();
  for (const ContainerConfigData& entry : entries) containers.push_back(containerInfoOf(entry, true));
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::connectContainer(const ByteArray& name, ContainerInfo& container) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  ContainerConfigData entry;
  const int rc = containers_.connectContainer(deviceHandle_, name, entry);
  if (rc != UKEY_OK) return rc;
  // With false, keys in state 1 keep their handles too, unlike in enumContainers.
  container = containerInfoOf(entry, false);
  container.name = name;
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::createContainer(const ByteArray& name, ContainerInfo& container) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  ContainerConfigData entry;
  const int rc = containers_.createContainer(deviceHandle_, name, entry);
  if (rc != UKEY_OK) return rc;
  container = containerInfoOf(entry, false);
  container.name = name;
  container.containerType = 0;
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::updateContainer(const ContainerInfo& container) {
  if (!connected()) return UKEY_BAD_HANDLE;
  ContainerConfigData entry;
  entry.name = container.name.toByteArray();
  const auto idOf = [&](const Handle& handle) {
    SecureObject* object = getSecureObject(handle);
    return static_cast<unsigned char>(object != nullptr ? object->getSoId() : 0);
  };
  entry.firstKeyId = idOf(container.firstKey);
  entry.secondKeyId = idOf(container.secondKey);
  entry.type = static_cast<unsigned char>(container.containerType);
  LockGuard lock;
  return containers_.updateContainer(deviceHandle_, entry);
}

UKeyError UKeyDeviceV5::deleteContainer(const ContainerInfo& container, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  // The second key is reset before the first, and an invalid handle counts as an empty place. If a
  // reset fails, the container record stays, but a key already reset is not restored.
  for (const Handle& key : {container.secondKey, container.firstKey}) {
    if (!key.isValid()) continue;
    const UKeyError rc = resetSteps(key, pin);
    if (rc != UKEY_OK) return rc;
  }
  return containers_.deleteContainer(deviceHandle_, container.name.toByteArray());
}
