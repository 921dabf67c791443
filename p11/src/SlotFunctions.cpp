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

UKeyError T_EnumObject(SlotObject* slot, int objectType, Handle* objects, unsigned& count) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened : ::T_EnumObject(slot->device(), objectType, objects, count);
}

UKeyError Wrap_T_ReadObjAttribute(SlotObject* slot, Handle object, std::map<CK_ATTRIBUTE_TYPE, ByteArrayBuffer>& attributes,
                                  UKeyPin& pin) {
  if (attributes.empty()) return UKEY_OK;
  const UKeyError opened = openDevice(slot);
  if (opened != UKEY_OK) return opened;
  UKeyObjectAttributeContainer items(static_cast<unsigned>(attributes.size()));
  unsigned i = 0;
  for (const auto& entry : attributes) items.getItem(i++)->id = static_cast<int>(entry.first);
  const UKeyError rc = ::T_ReadObjAttribute(slot->device(), object, items, pin);
  if (rc != UKEY_OK) return rc;
  i = 0;
  for (auto& entry : attributes) {
    const ByteArrayBuffer& value = items.getItem(i++)->value;
    entry.second.clear();
    if (value.length() <= entry.second.capacity()) entry.second.append(value.data(), value.length());
  }
  return rc;
}

UKeyError T_Signature(SlotObject* slot, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                      ByteArrayBuffer& out) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened : ::T_Signature(slot->device(), object, algorithm, pin, data, out);
}

UKeyError T_VerifySignature(SlotObject* slot, Handle object, const ByteArray& data, int algorithm,
                            const ByteArray& signature, bool& valid) {
  const UKeyError opened = openDevice(slot);
  return opened != UKEY_OK ? opened
                           : ::T_VerifySignature(slot->device(), object, data, algorithm, signature, valid);
}

int T_GetPinRetryTimes(SlotObject* slot) {
  if (openDevice(slot) != UKEY_OK) return -1;
  const int tries = ::T_GetPinRetryTimes(slot->device());
  // A bad handle answers an error code, not a count.
  return tries >= 0 && tries < 0x100 ? tries : -1;
}

}  // namespace p11
