#include "SlotManage.h"

#include "P11Export.h"
#include "TokenApi.h"

namespace p11 {

namespace {
ByteArray NodePath(const DeviceDescription& description) {
  const ByteArray& name = description.m_devName;
  return name.length() >= 2 ? name.left(name.length() - 2) : ByteArray();
}
}  // namespace

bool SameKey(const DeviceDescription& a, const DeviceDescription& b) {
  return a.m_protocolType == b.m_protocolType && NodePath(a) == NodePath(b);
}

SlotManage& SlotManage::instance() {
  static SlotManage table;
  return table;
}

CK_SLOT_ID SlotManage::addDevice(const DeviceDescription& description) {
  const CK_SLOT_ID known = getDevSlotId(description);
  if (known != 0) return known;
  // The token API cuts the product id off the name it is given: it gets a
  // copy, the slot keeps the enumerated description for the next open.
  DeviceDescription opened = description;
  Handle device;
  // Opening a key waits while the device core serves another thread's call
  // that waits for the user: without the module lock.
  if (WithoutModuleLock([&] { return T_OpenDevice(opened, device); }) != UKEY_OK) return 0;
  const CK_SLOT_ID meanwhile = getDevSlotId(description);
  if (meanwhile != 0) {
    // Another thread made the slot meanwhile: its reference stays.
    WithoutModuleLock([&] { return T_CloseDevice(device); });
    return meanwhile;
  }
  const CK_SLOT_ID id = getIdleSlotId();
  slots_[id] = std::make_shared<SlotObject>(description, device);
  return id;
}

void SlotManage::removeDevice(const std::vector<DeviceDescription>& present) {
  std::vector<Handle> gone;
  for (auto slot = slots_.begin(); slot != slots_.end();) {
    bool found = false;
    for (const DeviceDescription& key : present) found = found || SameKey(key, slot->second->description());
    auto next = std::next(slot);
    if (!found) gone.push_back(erase(slot));
    slot = next;
  }
  closeDevices(gone);
}

int SlotManage::removeSlotDevice(const DeviceDescription& description) {
  for (auto slot = slots_.begin(); slot != slots_.end(); ++slot) {
    if (SameKey(description, slot->second->description())) {
      closeDevices({erase(slot)});
      return 1;
    }
  }
  return 0;
}

void SlotManage::removedAllDevices() {
  std::vector<Handle> gone;
  while (!slots_.empty()) gone.push_back(erase(slots_.begin()));
  closeDevices(gone);
}

void SlotManage::getInsertedDevice(const std::vector<DeviceDescription>& present,
                                   std::vector<DeviceDescription>& inserted) const {
  for (const DeviceDescription& key : present) {
    if (getDevSlotId(key) == 0) inserted.push_back(key);
  }
}

CK_SLOT_ID SlotManage::getDevSlotId(const DeviceDescription& description) const {
  for (const auto& slot : slots_) {
    if (SameKey(description, slot.second->description())) return slot.first;
  }
  return 0;
}

SlotObject* SlotManage::get_slot_from_slotid(CK_SLOT_ID id) const {
  const auto slot = slots_.find(id);
  if (slot == slots_.end()) return nullptr;
  if (ModuleHold* hold = ModuleHold::current()) hold->keep(slot->second);
  return slot->second.get();
}

bool SlotManage::holds(const SlotObject* slot) const {
  for (const auto& entry : slots_) {
    if (entry.second.get() == slot) return true;
  }
  return false;
}

SlotObject* SlotManage::get_slot_from_session(CK_SESSION_HANDLE handle) const {
  if (handle < kSessionHandleBase) return nullptr;
  return get_slot_from_slotid((handle - kSessionHandleBase) >> 8);
}

CK_SLOT_ID SlotManage::getIdleSlotId() {
  for (auto& id : idPool_) {
    if (!id.second) {
      id.second = true;
      return id.first;
    }
  }
  const CK_SLOT_ID id = idPool_.size() + 1;
  idPool_[id] = true;
  return id;
}

void SlotManage::resetSlotId(CK_SLOT_ID id) {
  const auto entry = idPool_.find(id);
  if (entry != idPool_.end()) entry->second = false;
}

Handle SlotManage::erase(std::map<CK_SLOT_ID, std::shared_ptr<SlotObject>>::iterator slot) {
  slot->second->clearPinCache();
  const Handle device = slot->second->device();
  resetSlotId(slot->first);
  slots_.erase(slot);
  return device;
}

void SlotManage::closeDevices(const std::vector<Handle>& devices) {
  // The close of a device's last reference takes the device core's
  // cross-process lock, which another thread's call may hold while its user
  // answers: without the module lock. The slots are out of the table by now.
  WithoutModuleLock([&] {
    for (const Handle& device : devices) T_RealCloseDevice(device);
    return 0;
  });
}

}  // namespace p11
