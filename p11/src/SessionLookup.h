#ifndef TUVK_P11_SESSIONLOOKUP_H
#define TUVK_P11_SESSIONLOOKUP_H

#include "Cryptoki.h"

#include "SlotManage.h"

namespace p11 {

// The slot and session index of a session handle. Null with *rv set: noSlot
// when no slot has the handle, the index's own code when the session is not
// open.
inline SlotObject* ResolveSession(CK_SESSION_HANDLE handle, int* index, CK_RV* rv, CK_RV noSlot) {
  SlotObject* slot = SlotManage::instance().get_slot_from_session(handle);
  if (slot == nullptr) {
    *rv = noSlot;
    return nullptr;
  }
  *rv = slot->getSessionIndex(handle, index);
  return *rv == CKR_OK ? slot : nullptr;
}

// After a call that let go of the module lock: CKR_OK while the slot is
// still in the table and the session still the one opened then (opening);
// noSlot when the slot is gone, CKR_SESSION_HANDLE_INVALID when the session
// was closed meanwhile.
struct SessionCheck {
  const SlotManage& table;
  const SlotObject* slot;
  int index;
  unsigned opening;
  CK_RV noSlot;

  CK_RV operator()() const {
    if (!table.holds(slot)) return noSlot;
    return slot->stillOpen(index, opening) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
  }
};

// The session's user or security officer is logged in.
inline bool LoggedIn(const SessionObject& session) { return session.userLoggedIn || session.soLoggedIn; }

}  // namespace p11

#endif
