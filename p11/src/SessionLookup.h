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

// The session's user or security officer is logged in.
inline bool LoggedIn(const SessionObject& session) { return session.userLoggedIn || session.soLoggedIn; }

}  // namespace p11

#endif
