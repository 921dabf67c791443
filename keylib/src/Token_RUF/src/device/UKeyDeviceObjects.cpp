/*
 * Keeps the owned objects under handles built from their ids, so a lookup by handle is a map
 * search while a lookup by id walks the entries.
 */
#include "SecureObject.h"
#include "UKeyDevice.h"

// The device's map of secure objects.

Handle UKeyDevice::getSecureObjectHandle(int id) {
  for (const auto& entry : objects_) {
    if (entry.second->getSoId() == id) return entry.first;
  }
  return Handle();
}

SecureObject* UKeyDevice::getSecureObject(Handle handle) const {
  const auto found = objects_.find(handle);
  // The map orders by id alone; the stored handle must equal the given one.
  if (found == objects_.end() || !(found->first == handle)) return nullptr;
  return found->second;
}

bool UKeyDevice::addSecureObject(SecureObject* object, Handle& handle) {
  if (object == nullptr) return false;
  const Handle key = Handle::createHandle(Handle::kSecureObject, object->getSoId());
  const auto found = objects_.find(key);
  if (found != objects_.end()) {
    // Storing the same object again must not delete it, since it goes back into the map below.
    if (found->second != object) delete found->second;
    objects_.erase(found);
  }
  objects_.emplace(key, object);
  handle = key;
  return true;
}

// Ownership passes to the caller, who must fetch the pointer with getSecureObject first, as only
// true or false comes back.
bool UKeyDevice::removeSecureObject(Handle handle) {
  const auto found = objects_.find(handle);
  if (found == objects_.end() || !(found->first == handle)) return false;
  objects_.erase(found);
  return true;
}

int UKeyDevice::clearObjectMap() {
  for (auto& entry : objects_) delete entry.second;
  objects_.clear();
  return 0;
}
