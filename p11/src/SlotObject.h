#ifndef TUVK_P11_SLOTOBJECT_H
#define TUVK_P11_SLOTOBJECT_H

#include "Cryptoki.h"

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "Handle.h"
#include "SessionObject.h"
#include "UKeyPin.h"

namespace p11 {

constexpr CK_SESSION_HANDLE kSessionHandleBase = 0x10000000;

// One plugged key, owned by the slot table and deleted when the key goes.
class SlotObject {
 public:
  static constexpr int kSessionCount = 16;

  // description: the key as enumeration reports it (node path and the two
  // product-id bytes), handed to the token API afresh at every open.
  SlotObject(const DeviceDescription& description, const Handle& device);

  const DeviceDescription& description() const { return description_; }
  Handle& device() { return device_; }

  // Sessions. Indexes are 1..16 (array position + 1).
  CK_RV genSessionHandle(CK_SLOT_ID slotId, CK_SESSION_HANDLE* handle);
  CK_RV getSessionIndex(CK_SESSION_HANDLE handle, int* index) const;
  SessionObject& session(int index) { return sessions_[index - 1]; }
  void updateSessionState(int index);
  void closeAllSessions();
  int openSessions = 0;

  // Token information kept between requests.
  ByteArray serial;
  bool tokenFlagsStale = true;
  CK_FLAGS pinStateFlags = 0;

  // The PIN cache: the PIN is kept only SM4-encrypted under a key derived
  // from the key material and the offset when it is used.
  void setSm4Key(const ByteArray& material) { cacheMaterial_ = material; }
  void setOffset(int offset) { cacheOffset_ = offset; }
  // 0, or -1 (nothing cached) for a PIN of 32 bytes or more or a failed
  // encryption.
  int cacheUserPin(const UKeyPin& pin);
  // 0 with out holding the plain PIN, or -1.
  int getUserPin(UKeyPin& out) const;
  bool pinCached() const { return pinValid_; }
  void clearPinCache();

  // The key's objects are read in a later stage: for now the list stays
  // empty and the rebuild always succeeds.
  bool RecoverObjectFromToken(const UKeyPin& pin);

 private:
  int deriveCacheKey(ByteArray& key) const;

  DeviceDescription description_;
  Handle device_;
  SessionObject sessions_[kSessionCount];
  ByteArray cacheMaterial_;
  int cacheOffset_ = 0;
  ByteArray cachedBlock_;
  bool pinValid_ = false;
};

}  // namespace p11

#endif
