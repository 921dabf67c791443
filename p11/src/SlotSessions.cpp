/*
 * Manages the slot's fixed array of session records: the first free one is handed out, and its
 * position is coded into the handle's low byte.
 */
#include "SlotObject.h"

#include "ObjHash.h"
#include "ObjSymKey.h"

namespace p11 {

SlotObject::SlotObject(const DeviceDescription& description, const Handle& device)
    : description_(description), device_(device) {}

SlotObject::~SlotObject() = default;

CK_RV SlotObject::genSessionHandle(CK_SLOT_ID slotId, CK_SESSION_HANDLE* handle) {
  for (int position = 0; position < kSessionCount; ++position) {
    if (sessions_[position].inUse) continue;
    sessions_[position].inUse = true;
    // Slot 2 and position 0 give 0x10000201; SlotManage gets the slot back by shifting right 8
    // bits.
    ++openings_[position];
    *handle = kSessionHandleBase + slotId * 256 + static_cast<CK_SESSION_HANDLE>(position + 1);
    return CKR_OK;
  }
  return CKR_SESSION_COUNT;
}

CK_RV SlotObject::getSessionIndex(CK_SESSION_HANDLE handle, int* index) const {
  if (handle < kSessionHandleBase) return CKR_SESSION_HANDLE_INVALID;
  // Only the low byte is checked; the slot part was used to find this slot.
  const int low = static_cast<int>(handle & 0xFF);
  if (low < 1 || low > kSessionCount || !sessions_[low - 1].inUse) return CKR_SESSION_HANDLE_INVALID;
  *index = low;
  return CKR_OK;
}

void SlotObject::updateSessionState(int index) {
  SessionObject& s = session(index);
  const bool rw = (s.flags & CKF_RW_SESSION) != 0;
  if (s.userLoggedIn) {
    s.state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  } else if (s.soLoggedIn) {
    // PKCS#11 has no read-only SO state, so the state stays.
    if (rw) s.state = CKS_RW_SO_FUNCTIONS;
  } else {
    s.state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  }
}

void SlotObject::closeAllSessions() {
  // The opening numbers are kept, so stillOpen notices a reopened record.
  for (SessionObject& s : sessions_) s.reset();
  openSessions = 0;
}

}  // namespace p11
