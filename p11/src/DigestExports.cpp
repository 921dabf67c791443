// Message digests in software, on the slot's running digest.
#include <cstring>

#include "HashCodes.h"
#include "P11Export.h"
#include "SessionLookup.h"

using p11::SessionObject;
using p11::SlotObject;

namespace {

// Computes message digests for the Cryptoki digest calls, whole or in parts. C_DigestInit starts
// the digest in the slot and sets the session's digest bit, which the later calls require.
// C_Digest and C_DigestFinal share DeliverDigest, which answers length queries, checks the buffer
// and only then has the digest made. A query or a short buffer leaves the operation running; a
// delivered digest or a failure while computing ends it.
constexpr CK_ULONG kDigestBit = p11::kOpDigest;

// 0 stands for a mechanism not handled here, which C_DigestInit answers with
// CKR_MECHANISM_INVALID.
uint32_t DigestCode(CK_MECHANISM_TYPE type) {
  switch (type) {
    case CKM_MD5: return p11::kHashMd5;
    case CKM_SHA_1: return p11::kHashSha1;
    case CKM_SHA256: return p11::kHashSha256;
    case CKM_SHA384: return p11::kHashSha384;
    case CKM_SHA512: return p11::kHashSha512;
    default: return 0;
  }
}

// Gives the slot only when the session has a digest running; otherwise null, with the reason in
// rv.
SlotObject* Digesting(CK_SESSION_HANDLE hSession, int* index, CK_RV* rv) {
  SlotObject* slot = p11::ResolveSession(hSession, index, rv, CKR_SESSION_HANDLE_INVALID);
  if (slot == nullptr) return nullptr;
  if ((slot->session(*index).operations & kDigestBit) == 0) {
    *rv = CKR_OPERATION_NOT_INITIALIZED;
    return nullptr;
  }
  return slot;
}

void EndDigest(SessionObject& session) {
  session.context.clear();
  session.operations &= ~kDigestBit;
}

// The length query, or the digest written out; done() makes the digest.
template <class Done>
CK_RV DeliverDigest(SlotObject* slot, SessionObject& session, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen,
                    Done done) {
  const unsigned length = slot->getDigestLen();
  if (pDigest == nullptr) {
    // A slot that reports no digest length has nothing to deliver, so the query fails and the
    // operation ends.
    if (length == 0) {
      session.operations &= ~kDigestBit;
      return CKR_GENERAL_ERROR;
    }
    *pulDigestLen = length;
    return CKR_OK;
  }
  // For SHA-256 a 20-byte buffer gets the answer 32. done() has not run yet, so the digest is
  // untouched and the call can be repeated.
  if (*pulDigestLen < length) {
    *pulDigestLen = length;
    return CKR_BUFFER_TOO_SMALL;
  }
  // 64 bytes hold the longest digest offered, SHA-512.
  ByteArrayBuffer digest(64);
  const CK_RV rv = done(digest);
  if (rv != CKR_OK) {
    session.operations &= ~kDigestBit;
    return rv;
  }
  std::memcpy(pDigest, digest.data(), digest.length());
  *pulDigestLen = digest.length();
  EndDigest(session);
  return CKR_OK;
}

}  // namespace

extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return p11::Guarded([&]() -> CK_RV {
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SESSION_HANDLE_INVALID);
    if (slot == nullptr) return rv;
    SessionObject& session = slot->session(index);
    // Any running operation blocks a new digest, a cipher on the same session included.
    if (session.operations != 0) return CKR_OPERATION_ACTIVE;
    const uint32_t code = DigestCode(pMechanism->mechanism);
    if (code == 0) return CKR_MECHANISM_INVALID;
    session.context.hashCode = code;
    slot->digestInit(code);
    session.operations |= kDigestBit;
    return CKR_OK;
  });
}

extern "C" CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen) {
  return p11::Guarded([&]() -> CK_RV {
    // Empty input is refused here, unlike in C_DigestUpdate. A zero session handle counts as a bad
    // argument and is not looked up.
    if (hSession == 0 || pData == nullptr || ulDataLen == 0 || pulDigestLen == nullptr) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Digesting(hSession, &index, &rv);
    if (slot == nullptr) return rv;
    const ByteArray data(pData, static_cast<unsigned>(ulDataLen));
    // The data is hashed only if DeliverDigest calls back, so a length query costs no hashing.
    return DeliverDigest(slot, slot->session(index), pDigest, pulDigestLen,
                         [&](ByteArrayBuffer& out) { return slot->digest(data, out); });
  });
}

extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return p11::Guarded([&]() -> CK_RV {
    if (pPart == nullptr && ulPartLen > 0) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Digesting(hSession, &index, &rv);
    if (slot == nullptr) return rv;
    rv = slot->digestUpdate(ulPartLen > 0 ? ByteArray(pPart, static_cast<unsigned>(ulPartLen)) : ByteArray());
    // A failed part ends the operation, so the caller must start over with C_DigestInit.
    if (rv != CKR_OK) slot->session(index).operations &= ~kDigestBit;
    return rv;
  });
}

extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return p11::Guarded([&]() -> CK_RV {
    if (pulDigestLen == nullptr) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Digesting(hSession, &index, &rv);
    if (slot == nullptr) return rv;
    // The same delivery as C_Digest, but the callback closes the digest built up by the updates.
    return DeliverDigest(slot, slot->session(index), pDigest, pulDigestLen,
                         [&](ByteArrayBuffer& out) { return slot->digestFinal(out); });
  });
}

// Refused without looking at the session, so a running digest is not disturbed.
extern "C" CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
