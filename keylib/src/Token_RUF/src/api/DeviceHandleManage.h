#ifndef TUVK_DEVICEHANDLEMANAGE_H
#define TUVK_DEVICEHANDLEMANAGE_H

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ByteArray.h"
#include "Handle.h"
#include "Singleton.h"

class UKeyDevice;

// One device held by the table and by the threads working on it. The last
// holder to let go deletes the device, closing it first when the token API
// closed it: a device closed while another thread waits in one of its
// operations (a PIN dialogue lasts as long as the user takes) goes away
// when that operation ends.
//
// The device lock: its operations run one at a time, since each may read or
// change the device's object map, session objects, configuration tables and
// cached information, whether or not it talks to the key. The token API
// takes it (through DeviceUse) before the operation and so before the
// cross-process lock that the operation may take inside; nothing takes it
// while holding that lock, so the two never wait for each other in turn.
class OpenDevice {
 public:
  explicit OpenDevice(UKeyDevice* device) : device_(device) {}
  ~OpenDevice();
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  UKeyDevice* device() const { return device_; }
  void closeWhenReleased() { closeWhenReleased_ = true; }

 private:
  friend class DeviceUse;

  UKeyDevice* device_;
  bool closeWhenReleased_ = false;  // set under the table's mutex, read by the last holder
  std::mutex operations_;           // the device lock
};

using DeviceRef = std::shared_ptr<OpenDevice>;

// One thread's use of an open device: keeps it alive and holds its device
// lock for as long as the use lasts. Empty (false) for no device.
class DeviceUse {
 public:
  explicit DeviceUse(DeviceRef ref) : ref_(std::move(ref)) {
    if (ref_) lock_ = std::unique_lock<std::mutex>(ref_->operations_);
  }
  DeviceUse(DeviceUse&&) = default;
  DeviceUse& operator=(DeviceUse&&) = delete;

  explicit operator bool() const { return ref_ != nullptr; }
  UKeyDevice& operator*() const { return *ref_->device(); }
  UKeyDevice* operator->() const { return ref_->device(); }
  UKeyDevice* device() const { return ref_->device(); }

 private:
  DeviceRef ref_;  // declared first: the lock ends before the reference
  std::unique_lock<std::mutex> lock_;
};

// The process's table of open devices by device handle. Its mutex is held
// for look-ups and reference counts only, never across a device operation.
// At process exit the devices still in it are deleted without a close.
class DeviceHandleManage : public Singleton<DeviceHandleManage> {
 public:
  // Stores a device the table then owns. Null: an invalid handle; a device
  // already in the table: its handle.
  Handle addDevice(UKeyDevice* device);
  // Takes the entry out (1), or 0 when there is none. The device is deleted
  // once no thread works on it any more.
  int removeDevice(Handle handle);
  // The device under the handle, kept alive while the caller holds it; null
  // for an invalid handle or none in the table.
  DeviceRef getDevice(Handle handle);
  // The device under the handle with its device lock held (waits while
  // another thread works on it); empty as getDevice.
  DeviceUse useDevice(Handle handle) { return DeviceUse(getDevice(handle)); }
  // The handle of the first device opened on the node path, or an invalid one.
  Handle getHandle(const ByteArray& name);
  Handle getHandle(UKeyDevice* device);

  // One more open reference on the device, when the handle still names it.
  bool addRef(Handle handle, const UKeyDevice* device);
  // One open reference less (all of them when atOnce): at none left the
  // entry is taken out and the device closed and deleted once no thread
  // works on it. false when the handle names no device.
  bool release(Handle handle, bool atOnce);

 private:
  friend class Singleton<DeviceHandleManage>;
  DeviceHandleManage() = default;
  ~DeviceHandleManage() override;

  std::mutex mutex_;
  std::map<Handle, DeviceRef> devices_;
};

#endif
