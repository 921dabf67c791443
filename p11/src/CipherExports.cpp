// DES, 3DES and AES in software, on the slot's running cipher. The key must
// be a secret-key object with CKA_KEY_TYPE and CKA_VALUE; the objects read
// from the key are RSA pairs and certificates, which no cipher takes.
#include <cstring>

#include "P11Export.h"
#include "SessionLookup.h"

using p11::SessionObject;
using p11::SlotObject;

namespace {

// Runs the Cryptoki encrypt and decrypt calls, whole or in parts, through one set of helpers that
// take the direction as a number. CipherInit checks key and mechanism, starts the cipher in the
// slot and marks the session with an encrypt or decrypt bit, without which OneStep, Update and
// Final refuse to work. The slot holds the cipher; the session holds the bit and the padding flag.
// Asking for a length with a null output pointer, or offering too small a buffer, leaves the
// operation running. OneStep and Final end it once the output is delivered, while Update leaves it
// open for the next part.
constexpr int kEncrypt = 1;
constexpr int kDecrypt = 2;

struct CipherChoice {
  int mode = 0;  // 1 ECB, 2 CBC, 3 CBC with padding
  bool padding = false;
  // 1 is DES, 2 and 3 are 3DES with a 16- or 24-byte key, 4 to 6 are AES with 16, 24 or 32 bytes.
  // 0 means the key length has no algorithm in the mechanism's family.
  int algorithm = 0;
};

// Mode, padding and algorithm of a mechanism; false for another mechanism.
bool ChooseCipher(CK_MECHANISM_TYPE type, unsigned keyLength, CipherChoice& choice) {
  enum Family { kDes, kDes3, kAes } family;
  switch (type) {
    case CKM_DES_ECB: case CKM_DES_CBC: case CKM_DES_CBC_PAD: family = kDes; break;
    case CKM_DES3_ECB: case CKM_DES3_CBC: case CKM_DES3_CBC_PAD: family = kDes3; break;
    case CKM_AES_ECB: case CKM_AES_CBC: case CKM_AES_CBC_PAD: family = kAes; break;
    default: return false;
  }
  // The switch above has already turned away unknown mechanisms, so the default here is reached by
  // the three CBC_PAD ones alone. A mechanism added above must be placed here too, or it is taken
  // for CBC with padding.
  switch (type) {
    case CKM_DES_ECB: case CKM_DES3_ECB: case CKM_AES_ECB: choice.mode = 1; break;
    case CKM_DES_CBC: case CKM_DES3_CBC: case CKM_AES_CBC: choice.mode = 2; break;
    default: choice.mode = 3; choice.padding = true; break;
  }
  if (family == kDes) {
    choice.algorithm = 1;
  } else if (family == kDes3) {
    choice.algorithm = keyLength == 16 ? 2 : keyLength == 24 ? 3 : 0;
  } else {
    choice.algorithm = keyLength == 16 ? 4 : keyLength == 24 ? 5 : keyLength == 32 ? 6 : 0;
  }
  return true;
}

// Checks the stored key value against its declared type, before the length is used to pick an
// algorithm. Types other than these four pass with any length.
bool KeyLengthFits(CK_ULONG keyType, unsigned length) {
  switch (keyType) {
    case CKK_DES: return length == 8;
    case CKK_DES2: return length == 16;
    case CKK_DES3: return length == 24;
    case CKK_AES: return length == 16 || length == 24 || length == 32;
    default: return true;
  }
}

// Catches a key whose length suits the mechanism but whose type does not: a 16-byte AES key under
// CKM_DES3_CBC is given algorithm 2, while CKK_AES takes only 4 to 6.
bool AlgorithmFits(CK_ULONG keyType, int algorithm) {
  switch (keyType) {
    case CKK_DES: return algorithm == 1;
    case CKK_DES2: return algorithm == 2;
    case CKK_DES3: return algorithm == 3;
    case CKK_AES: return algorithm >= 4 && algorithm <= 6;
    default: return true;
  }
}

CK_RV CipherInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey, int direction) {
  // A null parameter is fine with length 0, as for ECB; with a length it is refused, because the
  // IV is copied from that pointer further down.
  if (pMechanism == nullptr || (pMechanism->pParameter == nullptr && pMechanism->ulParameterLen > 0)) {
    return CKR_ARGUMENTS_BAD;
  }
  int index = 0;
  CK_RV rv = CKR_OK;
  SlotObject* slot = p11::ResolveSession(hSession, &index, &rv, CKR_SESSION_HANDLE_INVALID);
  if (slot == nullptr) return rv;
  SessionObject& session = slot->session(index);
  // One operation at a time per session, of whatever kind: a running digest blocks a cipher as
  // well.
  if (session.operations != 0) return CKR_OPERATION_ACTIVE;
  const p11::SecretObject* key = slot->getSecretObject(hKey);
  if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
  const ByteArray typeBytes = key->attributes.getAttribute(CKA_KEY_TYPE);
  if (typeBytes.length() != 4) return CKR_KEY_TYPE_INCONSISTENT;
  // The type is stored as four bytes, lowest first, so 1F 00 00 00 reads as 0x1F, CKK_AES. The top
  // byte is widened before the shift, since a value of 0x80 or more would otherwise run into the
  // sign bit of an int.
  const CK_ULONG keyType = typeBytes[0] | typeBytes[1] << 8 | typeBytes[2] << 16 | static_cast<CK_ULONG>(typeBytes[3]) << 24;
  const ByteArray value = key->attributes.getAttribute(CKA_VALUE);
  if (value.isEmpty() || !KeyLengthFits(keyType, value.length())) return CKR_KEY_TYPE_INCONSISTENT;
  CipherChoice choice;
  if (!ChooseCipher(pMechanism->mechanism, value.length(), choice)) return CKR_GENERAL_ERROR;
  if (direction == kEncrypt && !AlgorithmFits(keyType, choice.algorithm)) return CKR_KEY_TYPE_INCONSISTENT;
  const ByteArray iv = pMechanism->ulParameterLen > 0
                           ? ByteArray(static_cast<const unsigned char*>(pMechanism->pParameter),
                                       static_cast<unsigned>(pMechanism->ulParameterLen))
                           : ByteArray();
  rv = slot->cryptInit(choice.algorithm, direction, choice.mode, value, iv);
  if (rv != CKR_OK) return rv;
  // The session is marked only after the slot has accepted the cipher, so a failed start leaves no
  // operation active and C_EncryptInit or C_DecryptInit can be called again. The padding flag is
  // kept because OneStep and Final get no mechanism.
  session.context.padding = choice.padding ? 1 : 0;
  session.context.keyHandle = key->token;
  session.operations |= direction == kEncrypt ? p11::kOpEncrypt : p11::kOpDecrypt;
  return CKR_OK;
}

CK_ULONG BitOf(int direction) { return direction == kEncrypt ? p11::kOpEncrypt : p11::kOpDecrypt; }

// Finds the slot and session for a call that continues an operation. Returns null with the reason
// in rv when the session does not resolve or was not started in this direction, so a session set
// up to encrypt cannot be used to decrypt.
SlotObject* Ciphering(CK_SESSION_HANDLE hSession, int direction, int* index, CK_RV* rv) {
  SlotObject* slot = p11::ResolveSession(hSession, index, rv, CKR_SESSION_HANDLE_INVALID);
  if (slot == nullptr) return nullptr;
  if ((slot->session(*index).operations & BitOf(direction)) == 0) {
    *rv = CKR_OPERATION_NOT_INITIALIZED;
    return nullptr;
  }
  return slot;
}

// Ends the slot's cipher and the session's record of it together. If the bit stayed set, the next
// init on this session would answer CKR_OPERATION_ACTIVE.
void EndCipher(SlotObject* slot, SessionObject& session, int direction) {
  slot->endCipher();
  session.context.clear();
  session.operations &= ~BitOf(direction);
}

// Length query answer of the one-step and update calls.
CK_ULONG QueryLength(int direction, CK_ULONG inputLength, unsigned block) {
  // An upper bound for encryption that does not look at the padding flag: 16 bytes with a 16-byte
  // block answer 32, though an unpadded call needs 16. Decryption answers the input length, as
  // removing padding only shortens the data.
  return direction == kEncrypt ? (inputLength / block + 1) * block : inputLength;
}

CK_RV OneStep(CK_SESSION_HANDLE hSession, int direction, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
              CK_ULONG_PTR pulOutLen) {
  if ((pIn == nullptr && ulInLen > 0) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
  int index = 0;
  CK_RV rv = CKR_OK;
  SlotObject* slot = Ciphering(hSession, direction, &index, &rv);
  if (slot == nullptr) return rv;
  SessionObject& session = slot->session(index);
  const unsigned block = slot->getBlockLen();
  if (block == 0) {
    session.operations &= ~BitOf(direction);
    return CKR_GENERAL_ERROR;
  }
  const bool padded = session.context.padding != 0;
  if (pOut == nullptr) {
    *pulOutLen = QueryLength(direction, ulInLen, block);
    return CKR_OK;
  }
  // Padding adds 1 byte to a whole block, so with 16-byte blocks both 16 and 20 bytes of input
  // need 32. Decryption asks for room for the full input, even where the padding removed will make
  // the result shorter.
  const CK_ULONG needed = direction == kEncrypt && padded ? (ulInLen / block + 1) * block : ulInLen;
  // Checked before the cipher runs, so no data is consumed and the caller can repeat the call with
  // a larger buffer.
  if (*pulOutLen < needed) {
    *pulOutLen = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  ByteArrayBuffer out(static_cast<unsigned>(ulInLen) + block);
  rv = slot->crypt(ulInLen > 0 ? ByteArray(pIn, static_cast<unsigned>(ulInLen)) : ByteArray(), direction, padded,
                   out);
  if (rv != CKR_OK) {
    // A failure ends the operation too, and the caller sees CKR_DEVICE_ERROR whatever code the
    // slot gave.
    EndCipher(slot, session, direction);
    return CKR_DEVICE_ERROR;
  }
  std::memcpy(pOut, out.data(), out.length());
  *pulOutLen = out.length();
  EndCipher(slot, session, direction);
  return CKR_OK;
}

CK_RV Update(CK_SESSION_HANDLE hSession, int direction, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
             CK_ULONG_PTR pulOutLen) {
  if ((pIn == nullptr && ulInLen > 0) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
  int index = 0;
  CK_RV rv = CKR_OK;
  SlotObject* slot = Ciphering(hSession, direction, &index, &rv);
  if (slot == nullptr) return rv;
  SessionObject& session = slot->session(index);
  const unsigned block = slot->getBlockLen();
  if (block == 0) {
    EndCipher(slot, session, direction);
    return CKR_DEVICE_ERROR;
  }
  if (pOut == nullptr) {
    *pulOutLen = QueryLength(direction, ulInLen, block);
    return CKR_OK;
  }
  // The slot is asked for the size, because the output of a part depends on what its running
  // cipher still holds, not just on the length of this part.
  const CK_ULONG needed = slot->cryptUpdateLength(static_cast<unsigned>(ulInLen));
  if (*pulOutLen < needed) {
    *pulOutLen = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  ByteArrayBuffer out(static_cast<unsigned>(needed) + block);
  rv = slot->cryptUpdate(ulInLen > 0 ? ByteArray(pIn, static_cast<unsigned>(ulInLen)) : ByteArray(), out);
  if (rv != CKR_OK) {
    EndCipher(slot, session, direction);
    return CKR_DEVICE_ERROR;
  }
  // A part may give no output yet; the copy is then skipped and the length set to 0. The operation
  // stays active for the next part or Final.
  if (out.length() > 0) std::memcpy(pOut, out.data(), out.length());
  *pulOutLen = out.length();
  return CKR_OK;
}

CK_RV Final(CK_SESSION_HANDLE hSession, int direction, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
  if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
  int index = 0;
  CK_RV rv = CKR_OK;
  SlotObject* slot = Ciphering(hSession, direction, &index, &rv);
  if (slot == nullptr) return rv;
  SessionObject& session = slot->session(index);
  const unsigned block = slot->getBlockLen();
  if (block == 0) {
    session.operations &= ~BitOf(direction);
    return CKR_GENERAL_ERROR;
  }
  const bool padded = session.context.padding != 0;
  // Encryption with padding ends with the held-back block and a padding block.
  const CK_ULONG needed = direction == kEncrypt && padded ? 2 * block : block;
  if (pOut == nullptr) {
    *pulOutLen = needed;
    return CKR_OK;
  }
  if (*pulOutLen < needed) {
    *pulOutLen = needed;
    return CKR_BUFFER_TOO_SMALL;
  }
  // Two blocks cover the larger of the two sizes above.
  ByteArrayBuffer out(2 * block);
  rv = slot->cryptFinal(direction, padded, out);
  if (rv != CKR_OK) {
    EndCipher(slot, session, direction);
    return CKR_DEVICE_ERROR;
  }
  if (out.length() > 0) std::memcpy(pOut, out.data(), out.length());
  *pulOutLen = out.length();
  EndCipher(slot, session, direction);
  return CKR_OK;
}

}  // namespace

// A session that starts here must go on with the C_Encrypt calls, since the helpers look for the
// encrypt bit.
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11::Guarded([&]() -> CK_RV { return CipherInit(hSession, pMechanism, hKey, kEncrypt); });
}
extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                           CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  return p11::Guarded(
      [&]() -> CK_RV { return OneStep(hSession, kEncrypt, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen); });
}
extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return p11::Guarded(
      [&]() -> CK_RV { return Update(hSession, kEncrypt, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen); });
}
// Needed after C_EncryptUpdate to get the remaining output and to free the session for another
// operation; C_Encrypt does both by itself.
extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen) {
  return p11::Guarded(
      [&]() -> CK_RV { return Final(hSession, kEncrypt, pLastEncryptedPart, pulLastEncryptedPartLen); });
}
extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return p11::Guarded([&]() -> CK_RV { return CipherInit(hSession, pMechanism, hKey, kDecrypt); });
}
extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return p11::Guarded(
      [&]() -> CK_RV { return OneStep(hSession, kDecrypt, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen); });
}
extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                 CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return p11::Guarded(
      [&]() -> CK_RV { return Update(hSession, kDecrypt, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen); });
}
// With padding, the plain text's true length is known only here, so the caller must use the length
// written back, not the one a query gave.
extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return p11::Guarded([&]() -> CK_RV { return Final(hSession, kDecrypt, pLastPart, pulLastPartLen); });
}
