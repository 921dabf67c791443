/*
 * Maps device handles to shared open devices and settles which thread deletes one. Look-ups run
 * under the table mutex and hand out a shared reference, so a device outlives its entry while
 * someone still uses it. An entry leaves the table by having its reference moved or swapped into a
 * local that outlives the lock; the delete, and the close that may come with it, then runs outside
 * the mutex.
 */
#include "DeviceHandleManage.h"

#include <utility>

#include "UKeyDevice.h"

// Runs when the last shared reference goes, on whichever thread held it. The close has to come
// first, as it needs the device object.
OpenDevice::~OpenDevice() {
  if (closeWhenReleased_) device_->close();
  delete device_;
}

DeviceHandleManage::~DeviceHandleManage() {
  // A device that a thread still works on at exit stays with that thread.
  std::map<Handle, DeviceRef> remaining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remaining.swap(devices_);
  }
}

Handle DeviceHandleManage::addDevice(UKeyDevice* device) {
  if (device == nullptr) return Handle();
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched by pointer, because a second OpenDevice around the same device would delete it twice.
  for (const auto& entry : devices_) {
    if (entry.second->device() == device) return entry.first;
  }
  const Handle handle = Handle::createHandle(Handle::kDevice, 0);
  devices_[handle] = std::make_shared<OpenDevice>(device);
  return handle;
}

int DeviceHandleManage::removeDevice(Handle handle) {
  DeviceRef removed;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = devices_.find(handle);
  if (it == devices_.end() || !(it->first == handle)) return 0;
  removed = std::move(it->second);
  devices_.erase(it);
  // The lock guard ends before `removed`: a device is never deleted under the mutex.
  return 1;
}

DeviceRef DeviceHandleManage::getDevice(Handle handle) {
  if (!handle.isValid()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = devices_.find(handle);
  if (it == devices_.end() || !(it->first == handle)) return nullptr;
  return it->second;
}

Handle DeviceHandleManage::getHandle(const ByteArray& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : devices_) {
    if (entry.second->device()->getDescription().m_devName == name) return entry.first;
  }
  return Handle();
}

Handle DeviceHandleManage::getHandle(UKeyDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : devices_) {
    if (entry.second->device() == device) return entry.first;
  }
  return Handle();
}

bool DeviceHandleManage::addRef(Handle handle, const UKeyDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = devices_.find(handle);
  // The handle may have been closed, or name another device, since the caller looked it up.
  // Comparing the pointer keeps the new reference from going to a device the caller did not use.
  if (it == devices_.end() || !(it->first == handle) || it->second->device() != device) return false;
  it->second->device()->addRef();
  return true;
}

bool DeviceHandleManage::release(Handle handle, bool atOnce) {
  DeviceRef released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(handle);
    if (!handle.isValid() || it == devices_.end() || !(it->first == handle)) return false;
    // With two opens, the first release leaves 1 and keeps the entry; the second leaves 0 and goes
    // on to take it out. With atOnce the count is not consulted.
    if (!atOnce && it->second->device()->reduceRef() >= 1) return true;
    // Set before the reference leaves the table. removeDevice does not set it, so a device taken
    // out there is deleted without a close by OpenDevice.
    it->second->closeWhenReleased();
    released = std::move(it->second);
    devices_.erase(it);
  }
  return true;
}
