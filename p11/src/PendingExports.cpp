// Objects, signing and verification, ciphers and digests: not built yet,
// each answers CKR_FUNCTION_NOT_SUPPORTED.
#include "P11Export.h"

namespace {
// The one answer behind all the stubs. No argument is looked at, so a bad handle or a null pointer
// gets the same code as a correct call, and no output is written. It still runs through Guarded,
// so a stub waits for the module lock like a working export. A stub and a working export of the
// same name cannot be linked together.
CK_RV NotYetBuilt() {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
}  // namespace

// The parameter types must stay exact although the names are left out: the function list of
// C_GetFunctionList holds the address of each export in a fixed order.
extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE) { return NotYetBuilt(); }
// As no encryption can be started, the calls that follow answer with this code too, not with
// CKR_OPERATION_NOT_INITIALIZED.
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
// A size query with a null output buffer is refused as well, and the length is left as the caller
// set it.
extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
// A host meets the refusal here, before it hands over any data to sign.
extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
extern "C" CK_RV C_Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
extern "C" CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
// The answer is no verdict: it differs from both CKR_OK and CKR_SIGNATURE_INVALID, so a host must
// not take it for a bad signature.
extern "C" CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetBuilt(); }
// The length is passed by value because the signature is input here; C_SignFinal takes a pointer
// because there it is output.
extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotYetBuilt(); }
extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return NotYetBuilt(); }
extern "C" CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return NotYetBuilt(); }
