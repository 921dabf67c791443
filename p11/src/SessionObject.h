#ifndef TUVK_P11_SESSIONOBJECT_H
#define TUVK_P11_SESSIONOBJECT_H

#include "Cryptoki.h"

namespace p11 {

// One of the 16 session records of a slot.
struct SessionObject {
  CK_FLAGS flags = 0;
  CK_STATE state = CKS_RO_PUBLIC_SESSION;
  CK_ULONG operations = 0;  // running operations, one bit each
  bool userLoggedIn = false;
  bool soLoggedIn = false;
  bool inUse = false;

  // Back to a free, never used record.
  void reset() { *this = SessionObject(); }
  // The same, but the session stays open.
  void clear() {
    const bool used = inUse;
    reset();
    inUse = used;
  }
};

}  // namespace p11

#endif
