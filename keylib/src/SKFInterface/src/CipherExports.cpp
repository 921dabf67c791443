// The symmetric encryption and MAC functions of the SKF interface, on
// session-key handles.

#include "SkfExport.h"

namespace {

// Resolves a key handle's container and runs one of its operations (on a
// copy, without the module lock: the device's cipher reaches the key).
template <class Operation>
ULONG withKey(HANDLE hKey, Operation&& operation) {
  // WithHandle turns the caller's pointer into the manager and a 32-bit handle. The operation's
  // result code travels back through both lambdas unchanged, so an export returns exactly what the
  // container method returned.
  return skf::WithHandle(hKey, [&](CSkfInterfaceManager& m, uint32_t key) -> ULONG {
    // The masked bits pick the container, while the unmasked key goes on to the operation, because
    // the container still needs it to find the session key's slot. Passing the masked value to the
    // operation would lose which key was meant.
    return m.onContainerCopy(key & skf::kContainerMask,
                             [&](CContainerObj& container, UKeyPin&) { return operation(container, key); });
  });
}

}  // namespace

// Only checks that the handle leads to a session key; the cipher parameter is not read, and no
// cipher operation starts on the device here. An unknown key gives SAR_KEYNOTFOUNTERR.
extern "C" ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM /*EncryptParam*/) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hKey, [](CContainerObj& c, uint32_t key) { return c.encryptInit(key); });
  });
}

// Makes the same check as SKF_EncryptInit, since the container's decryptInit forwards to
// encryptInit. The direction is not recorded, so a later call does not depend on which of the two
// was used.
extern "C" ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM /*DecryptParam*/) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hKey, [](CContainerObj& c, uint32_t key) { return c.decryptInit(key); });
  });
}

// One-shot encryption. pulEncryptedLen carries the buffer's capacity in and the byte count out, so
// it must not be null, whereas pbEncryptedData may be: a null buffer asks for the size needed.
// Empty input is refused before the handle is resolved.
extern "C" ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                             ULONG* pulEncryptedLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr || pbData == nullptr || ulDataLen == 0 || pulEncryptedLen == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      return c.encrypt(key, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    });
  });
}

extern "C" ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                             ULONG* pulDataLen) {
  return skf::Guarded([&]() -> ULONG {
    // The output pbData is left out of this test on purpose: null there is a size query, which the
    // container answers without decrypting anything.
    if (hKey == nullptr || pbEncryptedData == nullptr || ulEncryptedLen == 0 || pulDataLen == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      return c.decrypt(key, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    });
  });
}

// Feeds one chunk of a longer message. The count written back can differ from ulDataLen, because
// the device decides how many bytes it releases per chunk; the caller must advance its output by
// *pulEncryptedLen.
extern "C" ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                   ULONG* pulEncryptedLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr || pbData == nullptr || ulDataLen == 0 || pulEncryptedLen == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      return c.encryptUpdate(key, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    });
  });
}

// Mirrors SKF_EncryptUpdate: both end in the container's cipherUpdate, which is given no
// direction.
extern "C" ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                   ULONG* pulDataLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr || pbEncryptedData == nullptr || ulEncryptedLen == 0 || pulDataLen == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      return c.decryptUpdate(key, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    });
  });
}

// Ends a chunked encryption and collects what the device still held. A null buffer is answered
// with 16, one block, and leaves the operation open.
extern "C" ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr || pulEncryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      return c.encryptFinal(key, pbEncryptedData, pulEncryptedDataLen);
    });
  });
}

// Shares cipherFinal with SKF_EncryptFinal, so it too wants room for a full block of 16 bytes,
// even if fewer bytes come out.
extern "C" ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr || pulDecryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      return c.decryptFinal(key, pbDecryptedData, pulDecryptedDataLen);
    });
  });
}

extern "C" ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
  return skf::Guarded([&]() -> ULONG {
    if (hKey == nullptr || pMacParam == nullptr || phMac == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hKey, [&](CContainerObj& c, uint32_t key) {
      // The container fills this local first, and *phMac is written only on SAR_OK, so a failed
      // call leaves the caller's handle variable as it was.
      uint32_t mac = 0;
      const ULONG result = c.macInit(key, pMacParam, &mac);
      if (result == SAR_OK) *phMac = skf::HandlePointer(mac);
      return result;
    });
  });
}

// hMac goes through withKey like a key handle, which works because macInit hands back the key's
// own number as the MAC handle.
extern "C" ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hMac == nullptr || pbData == nullptr || ulDataLen == 0 || pulMacLen == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hMac,
                   [&](CContainerObj& c, uint32_t key) { return c.mac(key, pbData, ulDataLen, pbMacData, pulMacLen); });
  });
}

// Has no output arguments: whatever the device returns for the chunk is dropped, and the result is
// collected by SKF_MacFinal.
extern "C" ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hMac == nullptr || pbData == nullptr || ulDataLen == 0) return SAR_INVALIDPARAMERR;
    return withKey(hMac, [&](CContainerObj& c, uint32_t key) { return c.macUpdate(key, pbData, ulDataLen); });
  });
}

// Follows the rules of SKF_EncryptFinal: null pbMacData reports 16 bytes, and a buffer under 16 is
// refused before the device is asked to finish.
extern "C" ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hMac == nullptr || pulMacDataLen == nullptr) return SAR_INVALIDPARAMERR;
    return withKey(hMac, [&](CContainerObj& c, uint32_t key) { return c.macFinal(key, pbMacData, pulMacDataLen); });
  });
}
