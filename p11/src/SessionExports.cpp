// Sessions: 16 per slot, handles 0x10000000 + slot id * 256 + index.
#include "P11Export.h"
#include "SlotManage.h"

using p11::SlotManage;
using p11::SlotObject;

namespace {
// The slot and session index of an open session; null when there is none.
SlotObject* OpenSession(CK_SESSION_HANDLE hSession, int* index) {
  // The slot lookup goes by the slot part of the handle alone, so a found slot does not yet mean
  // an open session; getSessionIndex settles that and fills in the index.
  SlotObject* slot = SlotManage::instance().get_slot_from_session(hSession);
  if (slot == nullptr || slot->getSessionIndex(hSession, index) != CKR_OK || slot->openSessions == 0) return nullptr;
  return slot;
}
}  // namespace

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
  return p11::Guarded([&]() -> CK_RV {
    SlotObject* slot = SlotManage::instance().get_slot_from_slotid(slotID);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    // Tested before genSessionHandle, like the pointer below, so a refused call uses up no session
    // record.
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    CK_SESSION_HANDLE handle = 0;
    const CK_RV rv = slot->genSessionHandle(slotID, &handle);
    if (rv != CKR_OK) return rv;
    int index = 0;
    // The handle was made just above, so its index is taken without a check. Slot id 1 with index
    // 3 gives 0x10000000 + 256 + 3 = 0x10000103.
    slot->getSessionIndex(handle, &index);
    slot->openSessions += 1;
    slot->session(index).flags = flags;
    slot->updateSessionState(index);
    *phSession = handle;
    return CKR_OK;
  });
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return p11::Guarded([&]() -> CK_RV {
    int index = 0;
    SlotObject* slot = OpenSession(hSession, &index);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    slot->openSessions -= 1;
    // Resetting the record ends its running operation, search and login flags and marks it free.
    // The count above must drop with it, since OpenSession refuses handles when it is 0.
    slot->session(index).reset();
    return CKR_OK;
  });
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  return p11::Guarded([&]() -> CK_RV {
    SlotObject* slot = SlotManage::instance().get_slot_from_slotid(slotID);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    slot->closeAllSessions();
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return p11::Guarded([&]() -> CK_RV {
    int index = 0;
    SlotObject* slot = OpenSession(hSession, &index);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    const p11::SessionObject& session = slot->session(index);
    // The id is looked up by the key's description, as C_GetSlotList does, so both calls report
    // the same id for a key.
    pInfo->slotID = SlotManage::instance().getDevSlotId(slot->description());
    pInfo->state = session.state;
    pInfo->flags = session.flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
  });
}
