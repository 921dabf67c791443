// Objects: search and attribute reading. Objects come only from the key;
// creating, copying, changing and destroying them is refused.
#include <cstring>
#include <map>

#include "P11Export.h"
#include "SessionLookup.h"

using p11::SlotObject;

namespace {

// Types that a private key never gives away.
bool SensitiveType(CK_ATTRIBUTE_TYPE type) {
  // The range works because Cryptoki numbers these types in a row, 0x123 to 0x128: private
  // exponent, two primes, two CRT exponents and the coefficient. The modulus (0x120) and public
  // exponent (0x122) lie outside it and stay readable.
  return type == CKA_VALUE || (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT);
}

// Fills the template in two passes. Refusals come first, so one sensitive type anywhere leaves
// every entry untouched. After that each entry is handled on its own, and a short buffer does not
// keep later entries from being filled.
CK_RV ReadAttributes(SlotObject* slot, const p11::SessionObject& session, const p11::SecretObject& object,
                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  const p11::ObjectAttribute& attributes = object.attributes;
  const bool sensitive = attributes.getBool(CKA_SENSITIVE, false);
  const bool extractable = attributes.getBool(CKA_EXTRACTABLE, true);
  const bool isPrivate = attributes.getBool(CKA_PRIVATE, false);
  if (attributes.getAttribute(CKA_CLASS).isEmpty()) return CKR_GENERAL_ERROR;
  if (isPrivate && session.state != CKS_RW_USER_FUNCTIONS) return CKR_GENERAL_ERROR;
  // A private key is guarded whatever its flags say. A secret key is guarded only when it is
  // sensitive or not extractable; with neither, its CKA_VALUE can be read.
  const bool guarded = object.objectClass == CKO_PRIVATE_KEY ||
                       (object.objectClass == CKO_SECRET_KEY && (sensitive || !extractable));
  if (guarded) {
    for (CK_ULONG i = 0; i < ulCount; ++i) {
      if (SensitiveType(pTemplate[i].type)) return CKR_ATTRIBUTE_SENSITIVE;
    }
  }
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    CK_ATTRIBUTE& entry = pTemplate[i];
    ByteArray value = attributes.getAttribute(entry.type);
    // A stored empty value counts as absent. The entry is marked and rv stays as it was, so
    // callers must look at each length.
    if (value.isEmpty()) {
      entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      continue;
    }
    if (entry.type == CKA_LABEL) value = p11::LabelAsRead(value);
    // Worked out at each read rather than taken from the object: 0 while the slot has a cached
    // PIN, 1 otherwise. The stored value only decides whether the attribute is there at all.
    if (entry.type == CKA_ALWAYS_AUTHENTICATE) {
      value = ByteArray(static_cast<unsigned char>(slot->pinCached() ? 0 : 1), 1);
    }
    // A null pValue asks for the size. For a 256-byte value it gets ulValueLen 256; a 128-byte
    // buffer gets CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL, with nothing copied.
    if (entry.pValue != nullptr) {
      if (entry.ulValueLen < value.length()) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        rv = CKR_BUFFER_TOO_SMALL;
        continue;
      }
      std::memcpy(entry.pValue, value.data(), value.length());
    }
    entry.ulValueLen = value.length();
  }
  return rv;
}

}  // namespace

extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return p11::Guarded([&]() -> CK_RV {
    if (pTemplate == nullptr && ulCount > 0) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SLOT_ID_INVALID);
    if (slot == nullptr) return rv;
    p11::SessionObject& session = slot->session(index);
    // Any running operation blocks a new search, including an earlier search not yet ended with
    // C_FindObjectsFinal.
    if (session.operations != 0) return CKR_OPERATION_ACTIVE;
    std::map<CK_ATTRIBUTE_TYPE, ByteArray> match;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
      const CK_ATTRIBUTE& entry = pTemplate[i];
      if (entry.pValue == nullptr && entry.ulValueLen > 0) return CKR_ARGUMENTS_BAD;
      // Only the low 32 bits of the type form the key, so 0xFFFFFFFF80000001 is looked up as
      // 0x80000001. A type given twice keeps its last value.
      match[entry.type & 0xFFFFFFFFu] =
          entry.ulValueLen > 0 ? ByteArray(static_cast<const unsigned char*>(entry.pValue),
                                           static_cast<unsigned>(entry.ulValueLen))
                               : ByteArray();
    }
    slot->findObject(index, p11::LoggedIn(session), match);
    // Set only after findObject has returned, so an exception from it leaves no search marked as
    // running.
    session.operations |= p11::kOpFind;
    return CKR_OK;
  });
}

// Gives out the matches in batches, each call going on where the last one stopped: with 5 matches
// and room for 2, the calls return 2, 2 and 1.
extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount) {
  return p11::Guarded([&]() -> CK_RV {
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SLOT_ID_INVALID);
    if (slot == nullptr) return rv;
    p11::SessionObject& session = slot->session(index);
    if ((session.operations & p11::kOpFind) == 0) return CKR_OPERATION_NOT_INITIALIZED;
    if (pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    *pulObjectCount = 0;
    // Tested before phObject, so a search without results accepts a null array.
    if (session.search.isEmpty()) return CKR_OK;
    if (phObject == nullptr) return CKR_HOST_MEMORY;
    CK_ULONG found = 0;
    while (found < ulMaxObjectCount) {
      // -1 marks the end of the results; other negative values are passed on as handles.
      const int32_t handle = session.search.getNextResult();
      if (handle == -1) break;
      // Widened with its sign, as hosts have always been handed it.
      phObject[found++] = static_cast<CK_OBJECT_HANDLE>(static_cast<int64_t>(handle));
    }
    *pulObjectCount = found;
    return CKR_OK;
  });
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return p11::Guarded([&]() -> CK_RV {
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SLOT_ID_INVALID);
    if (slot == nullptr) return rv;
    p11::SessionObject& session = slot->session(index);
    if ((session.operations & p11::kOpFind) == 0) return CKR_OPERATION_NOT_INITIALIZED;
    session.search.clear();
    // The cast widens the bit before it is inverted, so the mask spans the whole CK_ULONG and the
    // other operation bits survive.
    session.operations &= ~static_cast<CK_ULONG>(p11::kOpFind);
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
  return p11::Guarded([&]() -> CK_RV {
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (hObject == 0) return CKR_OBJECT_HANDLE_INVALID;
    if (pTemplate == nullptr || ulCount == 0) return CKR_ARGUMENTS_BAD;
    int index = 0;
    CK_RV rv = CKR_OK;
    SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SLOT_ID_INVALID);
    if (slot == nullptr) return rv;
    // The lookup takes only the object handle. The session matters later, in ReadAttributes, where
    // its state decides about private objects.
    const p11::SecretObject* object = slot->getSecretObject(hObject);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    return ReadAttributes(slot, slot->session(index), *object, pTemplate, ulCount);
  });
}

// Refused before any argument is looked at, so even an invalid session handle gets this answer.
extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// Nothing is destroyed; saying so instead of reporting success.
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
  return p11::Guarded([]() -> CK_RV { return CKR_ACTION_PROHIBITED; });
}

extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return p11::Guarded([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
