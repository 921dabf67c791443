#ifndef TUVK_P11_SLOTOBJECT_H
#define TUVK_P11_SLOTOBJECT_H

#include "Cryptoki.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "Handle.h"
#include "SecretObject.h"
#include "SessionObject.h"
#include "UKeyPin.h"

class CObjHashBase;
class CObjSymKeyBase;

namespace p11 {

constexpr CK_SESSION_HANDLE kSessionHandleBase = 0x10000000;
// Object handles are this plus the position in the slot's object list.
constexpr uint32_t kObjectHandleBase = 0x80000000u;

// Results of the slot's digest and cipher operations.
constexpr CK_RV kSlotOk = CKR_OK;
constexpr CK_RV kSlotFailed = CKR_GENERAL_ERROR;
constexpr CK_RV kSlotLengthRange = CKR_DATA_LEN_RANGE;

// One plugged key, owned by the slot table and deleted when the key goes.
class SlotObject {
 public:
  static constexpr int kSessionCount = 16;

  // description: the key as enumeration reports it (node path and the two
  // product-id bytes), handed to the token API afresh at every open.
  SlotObject(const DeviceDescription& description, const Handle& device);
  ~SlotObject();
  SlotObject(const SlotObject&) = delete;
  SlotObject& operator=(const SlotObject&) = delete;

  const DeviceDescription& description() const { return description_; }
  Handle& device() { return device_; }

  // Sessions. Indexes are 1..16 (array position + 1).
  CK_RV genSessionHandle(CK_SLOT_ID slotId, CK_SESSION_HANDLE* handle);
  CK_RV getSessionIndex(CK_SESSION_HANDLE handle, int* index) const;
  SessionObject& session(int index) { return sessions_[index - 1]; }
  void updateSessionState(int index);
  void closeAllSessions();
  int openSessions = 0;
  // Which opening of the session record at the index this is: a call that
  // let go of the module lock finds its session closed (and perhaps opened
  // again under the same handle) when the number changed or the record is
  // free.
  unsigned opening(int index) const { return openings_[index - 1]; }
  bool stillOpen(int index, unsigned opening) const {
    return sessions_[index - 1].inUse && openings_[index - 1] == opening;
  }

  // Token calls of the module that may be waiting for the user on this
  // slot's key (a PIN dialog, a message, the key's button).
  int userWaits = 0;

  // Token information kept between requests. Each mark of the PIN state
  // flags as stale is counted: a reading that began before the latest mark
  // must not clear it.
  ByteArray serial;
  bool tokenFlagsStale = true;
  unsigned tokenStaleMarks = 0;
  CK_FLAGS pinStateFlags = 0;
  void markTokenStale() {
    tokenFlagsStale = true;
    ++tokenStaleMarks;
  }

  // PIN changes made through the module: a login whose PIN was verified
  // before a change does not cache it.
  unsigned pinChanges = 0;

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
  // Counts every filling and emptying of the cache: a call that let go of
  // the module lock empties it only when nobody cached a PIN meanwhile.
  unsigned pinCacheChanges() const { return cacheChanges_; }

  // Objects. The list is rebuilt from the key's RSA key pairs: public key,
  // private key and, with a certificate, the certificate of each. false
  // when the key's objects cannot be listed (the old list stays); the slot
  // may then have been removed and must not be touched.
  bool RecoverObjectFromToken(const UKeyPin& pin);
  // The object of a handle (its low 32 bits), or null.
  SecretObject* getSecretObject(CK_OBJECT_HANDLE handle);
  // Fills the session's search result: at most one object, private and
  // secret keys only when loggedIn. true when one was found.
  bool findObject(int index, bool loggedIn, const std::map<CK_ATTRIBUTE_TYPE, ByteArray>& match);
  void addSecretObject(std::unique_ptr<SecretObject> object);
  std::size_t objectCount() const { return objects_.size(); }

  // The running digest, one per slot for all its sessions.
  CK_RV digestInit(uint32_t code);
  CK_RV digest(const ByteArray& data, ByteArrayBuffer& out);
  CK_RV digestUpdate(const ByteArray& data);
  CK_RV digestFinal(ByteArrayBuffer& out);
  unsigned getDigestLen() const;

  // The running cipher, one per slot. algorithm 1 DES, 2 two-key 3DES,
  // 3 three-key 3DES, 4..6 AES-128/192/256; direction 1 encrypts, 2
  // decrypts; mode 1 ECB, 2 CBC, 3 CBC whose padding crypt handles.
  CK_RV cryptInit(int algorithm, int direction, int mode, const ByteArray& key, const ByteArray& iv);
  unsigned getBlockLen() const;
  // One step: padding added or removed by the flag; the cipher ends.
  CK_RV crypt(const ByteArray& data, int direction, bool padding, ByteArrayBuffer& out);
  // Multi-part: the last whole block stays held back for cryptFinal.
  CK_RV cryptUpdate(const ByteArray& data, ByteArrayBuffer& out);
  // What cryptUpdate would write for this many more bytes.
  unsigned cryptUpdateLength(unsigned more) const;
  CK_RV cryptFinal(int direction, bool padding, ByteArrayBuffer& out);
  void endCipher();

  // The on-key RSA signature of a DigestInfo's digest with the cached PIN;
  // true with the signature (most significant byte first) in out.
  bool signature(int index, const ByteArray& hash, ByteArrayBuffer& out);
  // The key's public operation on the signature ends with the digest.
  bool verifySig(int index, const ByteArray& digest, const ByteArray& signature);

 private:
  int deriveCacheKey(ByteArray& key) const;

  DeviceDescription description_;
  Handle device_;
  SessionObject sessions_[kSessionCount];
  unsigned openings_[kSessionCount] = {};
  ByteArray cacheMaterial_;
  int cacheOffset_ = 0;
  ByteArray cachedBlock_;
  bool pinValid_ = false;
  unsigned cacheChanges_ = 0;
  std::vector<std::unique_ptr<SecretObject>> objects_;
  std::unique_ptr<CObjHashBase> digest_;
  std::unique_ptr<CObjSymKeyBase> cipher_;
  ByteArray heldBack_;
};

}  // namespace p11

#endif
