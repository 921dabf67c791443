#ifndef TUVK_P11_SESSIONOBJECT_H
#define TUVK_P11_SESSIONOBJECT_H

#include "Cryptoki.h"

#include <cstdint>
#include <vector>

#include "Handle.h"

namespace p11 {

// Operation bits of a session: at most one operation runs at a time.
enum SessionOperation : CK_ULONG {
  kOpFind = 0x01,
  kOpEncrypt = 0x02,
  kOpDecrypt = 0x04,
  kOpSign = 0x08,
  kOpVerify = 0x10,
  kOpDigest = 0x20,
};

// The objects a search found, handed out from a cursor.
class SearchResult {
 public:
  void clear() {
    handles_.clear();
    cursor_ = 0;
  }
  void addResult(int32_t handle) { handles_.push_back(handle); }
  bool isEmpty() const { return handles_.empty(); }
  std::size_t size() const { return handles_.size(); }
  // The handle at the cursor, or -1 past the end.
  int32_t getNextResult() {
    if (cursor_ < 0 || static_cast<std::size_t>(cursor_) >= handles_.size()) return -1;
    return handles_[cursor_++];
  }

 private:
  std::vector<int32_t> handles_;
  int32_t cursor_ = 0;
};

// What a running signing, verification, digest or cipher operation keeps.
struct SessionContext {
  static constexpr int kSigning = 3;
  static constexpr int kVerification = 4;

  int kind = 0;
  unsigned signatureLength = 0;
  unsigned char padding = 0;
  Handle keyHandle;  // the key pair on the token
  // The digest selection (HashCodes.h); for a DigestInfo given by the caller
  // the code of its digest goes into the second byte once known.
  uint32_t hashCode = 0;

  void clear() { *this = SessionContext(); }
};

// One of the 16 session records of a slot.
struct SessionObject {
  CK_FLAGS flags = 0;
  CK_STATE state = CKS_RO_PUBLIC_SESSION;
  CK_ULONG operations = 0;  // running operations, SessionOperation bits
  bool userLoggedIn = false;
  bool soLoggedIn = false;
  bool inUse = false;
  SearchResult search;
  SessionContext context;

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
