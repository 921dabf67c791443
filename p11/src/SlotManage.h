#ifndef TUVK_P11_SLOTMANAGE_H
#define TUVK_P11_SLOTMANAGE_H

#include "Cryptoki.h"

#include <map>
#include <memory>
#include <vector>

#include "DeviceDescription.h"
#include "SlotObject.h"

namespace p11 {

// Whether an enumerated key and a slot's key are the same key: equal node
// path (the enumerated name less its two product-id bytes) and protocol.
bool SameKey(const DeviceDescription& a, const DeviceDescription& b);

// The process-wide slot table: one slot per plugged key that could be opened.
class SlotManage {
 public:
  static SlotManage& instance();

  // The id of the key's slot; opens the key and makes the slot when it has
  // none. 0 when the key cannot be opened (no slot is made).
  CK_SLOT_ID addDevice(const DeviceDescription& description);
  // The removals take the slots out of the table first and then close
  // their keys with the module lock let go (within an export).
  // Removes the slots of keys that are not in the list.
  void removeDevice(const std::vector<DeviceDescription>& present);
  // Removes the key's slot; 0 when there was none.
  int removeSlotDevice(const DeviceDescription& description);
  void removedAllDevices();
  // The listed keys that have no slot.
  void getInsertedDevice(const std::vector<DeviceDescription>& present, std::vector<DeviceDescription>& inserted) const;
  CK_SLOT_ID getDevSlotId(const DeviceDescription& description) const;

  // Whether the slot is still in the table: a failed token call removes it,
  // and so may another thread while the module lock is let go.
  bool holds(const SlotObject* slot) const;

  // The slot, or null. A slot found during an export stays alive until the
  // export ends, in the table or not (ModuleHold).
  SlotObject* get_slot_from_slotid(CK_SLOT_ID id) const;
  SlotObject* get_slot_from_session(CK_SESSION_HANDLE handle) const;

 private:
  CK_SLOT_ID getIdleSlotId();
  void resetSlotId(CK_SLOT_ID id);
  // Takes the slot out of the table (its PIN cache emptied, its id free
  // again); the device handle to close once the table is left alone.
  Handle erase(std::map<CK_SLOT_ID, std::shared_ptr<SlotObject>>::iterator slot);
  static void closeDevices(const std::vector<Handle>& devices);

  std::map<CK_SLOT_ID, std::shared_ptr<SlotObject>> slots_;
  std::map<CK_SLOT_ID, bool> idPool_{{1, false}};
};

}  // namespace p11

#endif
