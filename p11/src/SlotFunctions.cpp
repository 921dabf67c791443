/*
 * Turns slot-level requests into token calls. openDevice checks that the slot is still in the
 * table, probes or reopens its key and hands back a local copy of the handle. The wrappers then
 * pass that copy to the global token function with the module lock let go, so the call itself
 * reads no slot field. A failed open is returned as it is and the token call is not made. Calls
 * that may wait for the user also hold a UserWait around the unlocked part.
 */
#include "SlotFunctions.h"

#include <atomic>

#include "P11Export.h"
#include "SlotManage.h"
#include "TokenApi.h"
#include "TriesReadSeam.h"

namespace p11 {

namespace {

// Atomic because T_GetPinRetryTimes loads it while the module lock is let go, so the lock does not
// order it against a store.
std::atomic<AfterTriesReadFn> g_afterTriesRead{nullptr};

// A token call that may wait for the user on the slot's key: while it runs
// the slot counts it (SlotObject::userWaits).
struct UserWait {
  // userWaits is a plain int. The guard is made before WithoutModuleLock and destroyed after it
  // has returned, so both changes happen with the lock held.
  explicit UserWait(SlotObject* slot) : slot(slot) { ++slot->userWaits; }
  ~UserWait() { --slot->userWaits; }
  SlotObject* slot;
};

}  // namespace

UKeyError openDevice(SlotObject* slot, Handle& device) {
  SlotManage& table = SlotManage::instance();
  // Removed by another thread while the module lock was let go.
  if (!table.holds(slot)) return UKEY_BAD_HANDLE;
  // Both are copies: the token API cuts the product id off the name it is given, and the slot's
  // own fields may be used by other threads during the probe.
  DeviceDescription description = slot->description();
  device = slot->device();
  // The probe waits while another thread works on the key (a PIN dialog).
  const UKeyError rc = WithoutModuleLock([&] { return ::T_OpenDevice(description, device); });
  // The first check no longer counts once the lock was let go. Without this one, the new reference
  // would be stored in a slot that nobody closes any more.
  if (!table.holds(slot)) {
    // The open reference just added goes again.
    if (rc == UKEY_OK) WithoutModuleLock([&] { return ::T_CloseDevice(device); });
    return UKEY_BAD_HANDLE;
  }
  if (rc != UKEY_OK) {
    // The slot leaves the table at once; its key is closed without the lock.
    const DeviceDescription gone = slot->description();
    // Passed as a copy, since a reference would point into the very slot that the removal erases.
    table.removeSlotDevice(gone);
    return rc;
  }
  // Stored only after a good probe of a slot still in the table, because the probe may have
  // reopened the key under another handle.
  slot->device() = device;
  return rc;
}

UKeyError openDevice(SlotObject* slot) {
  Handle device;
  return openDevice(slot, device);
}

UKeyError T_GetInfo(SlotObject* slot, DeviceInfo& info) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  return opened != UKEY_OK ? opened : WithoutModuleLock([&] { return ::T_GetInfo(device, info); });
}

UKeyError T_GetRandom(SlotObject* slot, unsigned n, ByteArrayBuffer& out) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  return opened != UKEY_OK ? opened : WithoutModuleLock([&] { return ::T_GetRandom(device, n, out); });
}

UKeyError T_VerifyPin(SlotObject* slot, UKeyPin& pin) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  if (opened != UKEY_OK) return opened;
  // Made after the open, so waiting in the probe is not counted as waiting for the user.
  const UserWait wait(slot);
  return WithoutModuleLock([&] { return ::T_VerifyPin(device, pin); });
}

UKeyError T_ChangePin(SlotObject* slot, UKeyPin& oldPin, UKeyPin& newPin) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  if (opened != UKEY_OK) return opened;
  const UserWait wait(slot);
  return WithoutModuleLock([&] { return ::T_ChangePin(device, false, oldPin, newPin); });
}

UKeyError T_EnumObject(SlotObject* slot, int objectType, Handle* objects, unsigned& count) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  return opened != UKEY_OK ? opened
                           : WithoutModuleLock([&] { return ::T_EnumObject(device, objectType, objects, count); });
}

UKeyError Wrap_T_ReadObjAttribute(SlotObject* slot, Handle object, std::map<CK_ATTRIBUTE_TYPE, ByteArrayBuffer>& attributes,
                                  UKeyPin& pin) {
  if (attributes.empty()) return UKEY_OK;
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  if (opened != UKEY_OK) return opened;
  UKeyObjectAttributeContainer items(static_cast<unsigned>(attributes.size()));
  unsigned i = 0;
  // The map is walked in key order here and again after the call. No entry is added between, so
  // item i belongs to the same attribute both times.
  for (const auto& entry : attributes) items.getItem(i++)->id = static_cast<int>(entry.first);
  const UKeyError rc = WithoutModuleLock([&] { return ::T_ReadObjAttribute(device, object, items, pin); });
  if (rc != UKEY_OK) return rc;
  i = 0;
  for (auto& entry : attributes) {
    const ByteArrayBuffer& value = items.getItem(i++)->value;
    entry.second.clear();
    // A value that is too long leaves its buffer empty while the call still returns UKEY_OK, so
    // callers must check the length.
    if (value.length() <= entry.second.capacity()) entry.second.append(value.data(), value.length());
  }
  return rc;
}

UKeyError T_Signature(SlotObject* slot, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                      ByteArrayBuffer& out) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  if (opened != UKEY_OK) return opened;
  // The PIN check of the signature may wait for the key's button.
  const UserWait wait(slot);
  return WithoutModuleLock([&] { return ::T_Signature(device, object, algorithm, pin, data, out); });
}

UKeyError T_VerifySignature(SlotObject* slot, Handle object, const ByteArray& data, int algorithm,
                            const ByteArray& signature, bool& valid) {
  Handle device;
  const UKeyError opened = openDevice(slot, device);
  // When the open fails, valid keeps the caller's value: the return code has to be looked at
  // first.
  return opened != UKEY_OK ? opened : WithoutModuleLock([&] {
    return ::T_VerifySignature(device, object, data, algorithm, signature, valid);
  });
}

void setAfterTriesReadForTesting(AfterTriesReadFn fn) { g_afterTriesRead.store(fn); }

int T_GetPinRetryTimes(SlotObject* slot) {
  Handle device;
  if (openDevice(slot, device) != UKEY_OK) return -1;
  const int tries = WithoutModuleLock([&] {
    const int read = ::T_GetPinRetryTimes(device);
    // Runs after the count is read and before the lock is taken again, the window in which other
    // threads can change the slot.
    if (const AfterTriesReadFn after = g_afterTriesRead.load()) after();
    return read;
  });
  // A bad handle answers an error code, not a count.
  return tries >= 0 && tries < 0x100 ? tries : -1;
}

}  // namespace p11
