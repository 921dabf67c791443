#include "SlotFunctions.h"

#include "SlotManage.h"
#include "TokenApi.h"

namespace p11 {

UKeyError openDevice(SlotObject* slot) {
  DeviceDescription description = slot->description();
  const UKeyError rc = ::T_OpenDevice(description, slot->device());
  if (rc != UKEY_OK) {
    const DeviceDescription gone = slot->description();  // the slot dies in the removal
    SlotManage::instance().removeSlotDevice(gone);
  }
  return rc;
}

UKeyError T_GetInfo(SlotObject* slot, DeviceInfo& info) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened : ::T_GetInfo(slot->device(), info);
}

UKeyError T_GetRandom(SlotObject* slot, unsigned n, ByteArrayBuffer& out) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened : ::T_GetRandom(slot->device(), n, out);
}

UKeyError T_VerifyPin(SlotObject* slot, UKeyPin& pin) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened : ::T_VerifyPin(slot->device(), pin);
}

UKeyError T_ChangePin(SlotObject* slot, UKeyPin& oldPin, UKeyPin& newPin) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened : ::T_ChangePin(slot->device(), false, oldPin, newPin);
}

int T_GetPinRetryTimes(SlotObject* slot) {
  if (openDevice(slot) != UKEY_OK) return -1;
  const int tries = ::T_GetPinRetryTimes(slot->device());
  // A bad handle answers an error code, not a count.
  return tries >= 0 && tries < 0x100 ? tries : -1;
}

}  // namespace p11
