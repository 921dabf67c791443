// Key generation, wrapping, random numbers, dual-function and parallel calls.
#include <cstring>

#include "P11Export.h"
#include "SlotFunctions.h"
#include "SlotManage.h"

namespace {
// Answers for the exports this module does not carry out. Their arguments go unread, so a bad
// session handle or a null pointer gets the same code as a valid call, and no output is written.
CK_RV NotSupported() {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
// Upper bound for one random request, and the capacity of the buffer the slot fills. A host that
// needs 3000 bytes must split them, for example into 1024, 1024 and 952.
constexpr unsigned kRandomCapacity = 1024;
}  // namespace

extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                                   CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
  return NotSupported();
}
// Nothing is wrapped or unwrapped: saying so, rather than success with no key.
extern "C" CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                           CK_ULONG_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                             CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                             CK_OBJECT_HANDLE_PTR) {
  return NotSupported();
}
// The seed is dropped: CKR_OK comes back for whatever handle, pointer or length is given, and
// later random bytes do not depend on it.
extern "C" CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return p11::Guarded([]() -> CK_RV { return CKR_OK; });
}

// Only the slot part of the handle counts: a closed session of a plugged key
// still draws random bytes.
extern "C" CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
  return p11::Guarded([&]() -> CK_RV {
    p11::SlotObject* slot = p11::SlotManage::instance().get_slot_from_session(hSession);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (pRandomData == nullptr) return CKR_ARGUMENTS_BAD;
    // A request for 0 bytes is refused here, not answered as an empty success; 1024 passes and
    // 1025 fails. The bound also makes the later cast to unsigned lossless.
    if (ulRandomLen == 0 || ulRandomLen > kRandomCapacity) return CKR_FUNCTION_FAILED;
    ByteArrayBuffer random(kRandomCapacity);
    // A short answer counts as a failure too: with 32 bytes asked and 16 delivered, the host's
    // buffer stays untouched, because the copy comes only after this test.
    if (p11::T_GetRandom(slot, static_cast<unsigned>(ulRandomLen), random) != UKEY_OK ||
        random.length() != ulRandomLen) {
      return CKR_FUNCTION_FAILED;
    }
    std::memcpy(pRandomData, random.data(), ulRandomLen);
    return CKR_OK;
  });
}

// Combined calls need two operations running in one session, while a session runs at most one;
// this and the next three calls are refused.
extern "C" CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported();
}
extern "C" CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return NotSupported(); }
extern "C" CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return NotSupported(); }
// The length is not written either, so a size query with a null buffer also ends in the error.
extern "C" CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotSupported(); }
extern "C" CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
  return NotSupported();
}
