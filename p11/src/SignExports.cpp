// Signing on the key and verification with the key's public operation.
#include <cstring>

#include "DigestInfo.h"
#include "HashCodes.h"
#include "P11Export.h"
#include "SessionLookup.h"

using p11::SessionContext;
using p11::SessionObject;
using p11::SlotObject;

namespace {

// Hash code of a signing or verification mechanism; 0 when there is none.
uint32_t MechanismCode(CK_MECHANISM_TYPE type, bool verification) {
  // Only CKM_RSA_PKCS depends on the direction: signing expects a finished DigestInfo from the
  // host, verification runs the combined digest over the data. The other mechanisms hash the data
  // with their own digest both ways. OperationInit turns 0 into CKR_MECHANISM_INVALID.
  switch (type) {
    case CKM_RSA_PKCS: return verification ? p11::kHashMd5Sha1 : p11::kHashDigestInfo;
    case CKM_MD5_RSA_PKCS: return p11::kHashMd5;
    case CKM_SHA1_RSA_PKCS: return p11::kHashSha1;
    case CKM_SHA256_RSA_PKCS: return p11::kHashSha256;
    case CKM_SHA384_RSA_PKCS: return p11::kHashSha384;
    case CKM_SHA512_RSA_PKCS: return p11::kHashSha512;
    default: return 0;
  }
}

// Common start of signing and verification. The session is written only after every check has
// passed and the digest has started, so a refused call leaves it idle and the host may simply try
// again.
CK_RV OperationInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,
                    bool verification) {
  if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
  int index = 0;
  CK_RV rv = CKR_OK;
  SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SESSION_HANDLE_INVALID);
  if (slot == nullptr) return rv;
  SessionObject& session = slot->session(index);
  // Any running operation blocks the start, a search included, since the session has a single
  // context.
  if (session.operations != 0) return CKR_OPERATION_ACTIVE;
  const p11::SecretObject* key = slot->getSecretObject(hKey);
  if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
  const ByteArray keyType = key->attributes.getAttribute(CKA_KEY_TYPE);
  // Only the width is tested, 4 or 8 bytes for a CK_ULONG; an object without the attribute has
  // length 0 and is refused.
  if (keyType.length() != 4 && keyType.length() != 8) return CKR_KEY_TYPE_INCONSISTENT;
  const ByteArray bits = key->attributes.getAttribute(CKA_MODULUS_BITS);
  // The modulus size is held in two bytes, most significant first, unlike the values setULong
  // stores: 1024 is 04 00 and 2048 is 08 00. The first byte alone tells the two accepted sizes
  // apart.
  if (bits.length() != 2 || (bits[0] != 4 && bits[0] != 8)) return CKR_KEY_TYPE_INCONSISTENT;
  const uint32_t code = MechanismCode(pMechanism->mechanism, verification);
  if (code == 0) return CKR_MECHANISM_INVALID;
  // Signing a DigestInfo has nothing to hash, and NewDigest knows no digest for its code, so
  // digestInit would fail. The digest belongs to the slot: starting one here replaces one that
  // another session of the slot has running.
  if (verification || code != p11::kHashDigestInfo) {
    const CK_RV started = slot->digestInit(code);
    if (started != CKR_OK) return started;
  }
  SessionContext& context = session.context;
  context.kind = verification ? SessionContext::kVerification : SessionContext::kSigning;
  // The signature is as long as the modulus: 1024 / 8 = 128 bytes, 2048 / 8 = 256. C_Sign and
  // C_SignFinal report this to the host and measure its buffer against it.
  context.signatureLength = bits[0] == 4 ? 128 : 256;
  context.padding = 1;
  context.keyHandle = key->token;
  context.hashCode = code;
  session.operations |= verification ? p11::kOpVerify : p11::kOpSign;
  return CKR_OK;
}

// The session of a running operation of the given kind, or null with *rv.
SlotObject* Running(CK_SESSION_HANDLE hSession, int* index, CK_RV* rv, CK_ULONG bit, int kind) {
  // On success *rv is CKR_OK and the index is set. Signing and verification calls cannot be mixed,
  // as both the bit and the kind must match. The bit is needed besides the kind: after a failed
  // signature SignAndDeliver clears the bit alone and the context still says signing.
  SlotObject* slot = p11::ResolveSession(hSession, index, rv, CKR_SESSION_HANDLE_INVALID);
  if (slot == nullptr) return nullptr;
  const SessionObject& session = slot->session(*index);
  if ((session.operations & bit) == 0 || session.context.kind != kind) {
    *rv = CKR_OPERATION_NOT_INITIALIZED;
    return nullptr;
  }
  return slot;
}

// Clears the one bit and the whole context, key and hash code included, so the next call needs a
// new init.
void EndOperation(SessionObject& session, CK_ULONG bit) {
  session.context.clear();
  session.operations &= ~bit;
}

// Signs the hash. The signature lets go of the module lock (its PIN check
// may wait for the key's button): the slot may be gone afterwards, with the
// key, or the session closed by another thread.
CK_RV SignAndDeliver(SlotObject* slot, int index, const ByteArray& hash, CK_BYTE_PTR pSignature,
                     CK_ULONG_PTR pulSignatureLen) {
  // The opening is taken before the signature starts. Read afterwards, it would be that of
  // whatever session holds the record by then, and a session closed and opened again in between
  // would pass as the old one.
  const p11::SessionCheck stillThere{p11::SlotManage::instance(), slot, index, slot->opening(index),
                                     CKR_DEVICE_ERROR};
  ByteArrayBuffer signature(512);
  const bool signed_ = slot->signature(index, hash, signature);
  // Must come before any further use of the slot pointer: when the slot has left the table, only
  // its address may be compared. The session is fetched again below for the same reason, and no
  // reference to it is kept across the signature.
  const CK_RV rv = stillThere();
  if (rv != CKR_OK) return rv;
  SessionObject& session = slot->session(index);
  // The callers have compared the host's buffer with the expected length; this compares it with
  // what the key really returned, before the copy. Either failure ends the operation, so the host
  // has to start again with C_SignInit.
  if (!signed_ || signature.length() > *pulSignatureLen) {
    session.operations &= ~static_cast<CK_ULONG>(p11::kOpSign);
    return CKR_DEVICE_ERROR;
  }
  std::memcpy(pSignature, signature.data(), signature.length());
  *pulSignatureLen = signature.length();
  EndOperation(session, p11::kOpSign);
  return CKR_OK;
}

// Same pattern as SignAndDeliver, but a slot that is gone answers CKR_SIGNATURE_INVALID, so a key
// pulled out in the middle never reads as a valid signature. A finished check ends the operation
// whether or not the signature matched.
CK_RV Verified(SlotObject* slot, int index, const ByteArray& digest, const ByteArray& signature) {
  const p11::SessionCheck stillThere{p11::SlotManage::instance(), slot, index, slot->opening(index),
                                     CKR_SIGNATURE_INVALID};
  const bool valid = slot->verifySig(index, digest, signature);
  const CK_RV rv = stillThere();
  if (rv != CKR_OK) return rv;
  EndOperation(slot->session(index), p11::kOpVerify);
  return valid ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace

extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11::Guarded([&]() -> CK_RV { return OperationInit(hSession, pMechanism, hKey, false); });
}

extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen) {
  return p11::Guarded([&]() -> CK_RV {
    // Null data is accepted with length 0, which signs an empty message; C_SignUpdate refuses an
    // empty part.
    if ((pData == nullptr && ulDataLen > 0) || pulSignatureLen == nullptr) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Running(hSession, &index, &rv, p11::kOpSign, SessionContext::kSigning);
    if (slot == nullptr) return rv;
    SessionContext& context = slot->session(index).context;
    // A length query returns before any data is hashed and leaves the operation running, so the
    // host can call again with a buffer. A buffer that is too small below is treated the same way:
    // with a 2048-bit key, 255 bytes are refused and 256 pass.
    if (pSignature == nullptr) {
      *pulSignatureLen = context.signatureLength;
      return CKR_OK;
    }
    if (*pulSignatureLen < context.signatureLength) return CKR_BUFFER_TOO_SMALL;
    const ByteArray data(pData, static_cast<unsigned>(ulDataLen));
    ByteArray hash;
    // The host's DigestInfo is taken apart into the bare hash and the code of its digest.
    if (context.hashCode == p11::kHashDigestInfo) {
      uint32_t found = 0;
      if (!p11::RemovePaddingOID(data, hash, found)) return CKR_DATA_INVALID;
      // The digest's code goes into the second byte, and the low byte goes on marking a
      // DigestInfo. A found code of 3 would add 0x300. It must be set before SignAndDeliver, as
      // the signature call is given only the session's index and the hash.
      context.hashCode = p11::kHashDigestInfo + (found << 8);
    } else {
      // Room for the longest digest on offer, SHA-512 with 64 bytes. The call also uses up the
      // slot's digest.
      ByteArrayBuffer digest(64);
      slot->digest(data, digest);
      hash = digest.toByteArray();
    }
    return SignAndDeliver(slot, index, hash, pSignature, pulSignatureLen);
  });
}

extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return p11::Guarded([&]() -> CK_RV {
    if (hSession == 0 || pPart == nullptr || ulPartLen == 0) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Running(hSession, &index, &rv, p11::kOpSign, SessionContext::kSigning);
    if (slot == nullptr) return rv;
    return slot->digestUpdate(ByteArray(pPart, static_cast<unsigned>(ulPartLen)));
  });
}

extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return p11::Guarded([&]() -> CK_RV {
    if (hSession == 0 || pulSignatureLen == nullptr) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Running(hSession, &index, &rv, p11::kOpSign, SessionContext::kSigning);
    if (slot == nullptr) return rv;
    const SessionContext& context = slot->session(index).context;
    if (pSignature == nullptr) {
      *pulSignatureLen = context.signatureLength;
      return CKR_OK;
    }
    // Both size answers must come before digestFinal, which drops the running digest: after it, a
    // second call with a larger buffer would have nothing left to finish.
    if (*pulSignatureLen < context.signatureLength) return CKR_BUFFER_TOO_SMALL;
    ByteArrayBuffer digest(64);
    slot->digestFinal(digest);
    return SignAndDeliver(slot, index, digest.toByteArray(), pSignature, pulSignatureLen);
  });
}

extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11::Guarded([&]() -> CK_RV { return OperationInit(hSession, pMechanism, hKey, true); });
}

extern "C" CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen) {
  return p11::Guarded([&]() -> CK_RV {
    if ((pData == nullptr && ulDataLen > 0) || (pSignature == nullptr && ulSignatureLen > 0)) {
      return CKR_ARGUMENTS_BAD;
    }
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Running(hSession, &index, &rv, p11::kOpVerify, SessionContext::kVerification);
    if (slot == nullptr) return rv;
    ByteArrayBuffer digest(64);
    // The data is hashed in one step with the digest C_VerifyInit started, and that digest is
    // dropped afterwards.
    slot->digest(ByteArray(pData, static_cast<unsigned>(ulDataLen)), digest);
    return Verified(slot, index, digest.toByteArray(),
                    ByteArray(pSignature, static_cast<unsigned>(ulSignatureLen)));
  });
}

extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return p11::Guarded([&]() -> CK_RV {
    if (hSession == 0 || pPart == nullptr || ulPartLen == 0) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Running(hSession, &index, &rv, p11::kOpVerify, SessionContext::kVerification);
    if (slot == nullptr) return rv;
    slot->digestUpdate(ByteArray(pPart, static_cast<unsigned>(ulPartLen)));
    return CKR_OK;
  });
}

extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return p11::Guarded([&]() -> CK_RV {
    // The signature is input here, so a null pointer is an error and not a length query as in
    // C_SignFinal.
    if (hSession == 0 || pSignature == nullptr) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = Running(hSession, &index, &rv, p11::kOpVerify, SessionContext::kVerification);
    if (slot == nullptr) return rv;
    ByteArrayBuffer digest(64);
    slot->digestFinal(digest);
    return Verified(slot, index, digest.toByteArray(),
                    ByteArray(pSignature, static_cast<unsigned>(ulSignatureLen)));
  });
}

// Signature recovery is not offered.
extern "C" CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  // Answered without looking up the session, so an operation already running there is not
  // disturbed. The three calls below do the same.
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
extern "C" CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
extern "C" CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
