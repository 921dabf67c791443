// Slots, tokens and mechanisms.
#include "Mechanisms.h"
#include "P11Export.h"
#include "SlotFunctions.h"
#include "SlotManage.h"
#include "TokenInfo.h"

using p11::SlotManage;

// Brings the slot table in line with the plugged keys on every call, a size query included, and
// then reports them. The first argument is ignored: slots are listed only for keys that are
// present.
extern "C" CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  return p11::Guarded([&]() -> CK_RV {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    SlotManage& table = SlotManage::instance();
    // Enumeration, the removed keys' closing and the new keys' opening reach
    // the device core without the module lock; the table changes under it.
    const std::vector<DeviceDescription> keys = p11::WithoutModuleLock([] { return ::Wrap_T_EnumDevice(); });
    if (keys.empty()) {
      table.removedAllDevices();
      *pulCount = 0;
      return CKR_OK;
    }
    // Removed keys leave the table first, so the search for new ones compares against keys that
    // are still plugged.
    table.removeDevice(keys);
    std::vector<DeviceDescription> inserted;
    table.getInsertedDevice(keys, inserted);
    for (const DeviceDescription& key : inserted) table.addDevice(key);
    // The host's capacity must be saved before the count overwrites it. With room for 1 and two
    // keys plugged, the host reads 2 and gets CKR_BUFFER_TOO_SMALL, with no id written.
    const CK_ULONG room = *pulCount;
    *pulCount = keys.size();
    if (pSlotList == nullptr) return CKR_OK;
    if (room < keys.size()) return CKR_BUFFER_TOO_SMALL;
    // Ids follow the order of enumeration, not that of the table.
    for (std::size_t i = 0; i < keys.size(); ++i) pSlotList[i] = table.getDevSlotId(keys[i]);
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return p11::Guarded([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    // The texts are filled in before the slot is looked up, so they are set even when the answer
    // is CKR_DEVICE_REMOVED.
    p11::PadField(pInfo->slotDescription, sizeof(pInfo->slotDescription), "TUVK VANT USBKey SLOT 2G");
    p11::PadField(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "TUVK VANT");
    pInfo->firmwareVersion = {2, 0};
    p11::SlotObject* slot = SlotManage::instance().get_slot_from_slotid(slotID);
    if (slot == nullptr) {
      pInfo->flags = 0;
      return CKR_DEVICE_REMOVED;
    }
    pInfo->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    pInfo->hardwareVersion = {3, 0};
    // While a call waits for the user on the key (a PIN dialog, the key's
    // button), the key cannot be read: the objects read last stand, and
    // nothing that waits changes them.
    if (slot->userWaits > 0) return CKR_OK;
    // Reads the objects again from the key with an empty PIN object. If that fails the flags are
    // cleared, so the slot does not claim a token it could not read.
    if (!slot->RecoverObjectFromToken(UKeyPin())) {
      pInfo->flags = 0;
      return CKR_DEVICE_ERROR;
    }
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return p11::Guarded([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    p11::SlotObject* slot = SlotManage::instance().get_slot_from_slotid(slotID);
    if (slot == nullptr) return CKR_DEVICE_REMOVED;
    return p11::ZQ_GetTokenInfo(slot, pInfo) ? CKR_OK : CKR_FUNCTION_FAILED;
  });
}

extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return p11::Guarded([&]() -> CK_RV {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    if (SlotManage::instance().get_slot_from_slotid(slotID) == nullptr) return CKR_SLOT_ID_INVALID;
    // Same two-step protocol as C_GetSlotList: the needed count is written even when the buffer is
    // missing or too small.
    const CK_ULONG room = *pulCount;
    *pulCount = p11::kMechanismCount;
    if (pMechanismList == nullptr) return CKR_OK;
    if (room < p11::kMechanismCount) return CKR_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < p11::kMechanismCount; ++i) pMechanismList[i] = p11::kMechanisms[i].type;
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return p11::Guarded([&]() -> CK_RV {
    // The slot only has to exist; the mechanism table is the same for all slots.
    if (SlotManage::instance().get_slot_from_slotid(slotID) == nullptr) return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    const p11::MechanismRow* row = p11::FindMechanism(type);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    pInfo->ulMinKeySize = row->minKeySize;
    pInfo->ulMaxKeySize = row->maxKeySize;
    pInfo->flags = row->flags;
    return CKR_OK;
  });
}

// Returns at once without waiting. Hosts learn of plugged and removed keys by calling
// C_GetSlotList again.
extern "C" CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
  return p11::Guarded([&]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

extern "C" CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return p11::Guarded([&]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
