// The digest functions of the SKF interface: hashing on the host, one running
// digest per connected device.

#include "SkfExport.h"

namespace {

// The Z value carries the ID's length in bits in 16 bits.
constexpr ULONG kMaxIdLength = 8191;

}  // namespace

extern "C" ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pucID, ULONG ulIDLen,
                                HANDLE* phHash) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || phHash == nullptr) return SAR_INVALIDPARAMERR;
    // 8191 bytes are 65528 bits, which 16 bits can hold; 8192 bytes would be 65536 and wrap to 0.
    // The limit applies only when an ID is given: with a null pucID, any ulIDLen goes on to
    // digestInit.
    if (pucID != nullptr && ulIDLen > kMaxIdLength) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t device) {
      // The new handle lands in a local first, so *phHash changes only on success and a failed
      // call leaves the caller's variable as it was.
      uint32_t hash = 0;
      const ULONG result = m.digestInit(device, ulAlgID, pPubKey, pucID, ulIDLen, &hash);
      if (result == SAR_OK) *phHash = skf::HandlePointer(hash);
      return result;
    });
  });
}

extern "C" ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
  return skf::Guarded([&]() -> ULONG {
    // pbHashData may be null here and reaches the manager that way; only the length pointer is
    // required.
    if (hHash == nullptr || pbData == nullptr || ulDataLen == 0 || pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hHash, [&](CSkfInterfaceManager& m, uint32_t hash) {
      return m.digest(hash, pbData, ulDataLen, pbHashData, pulHashLen);
    });
  });
}

extern "C" ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return skf::Guarded([&]() -> ULONG {
    // An empty piece is an error, not a step without effect, so a caller that hashes a stream must
    // skip empty reads.
    if (hHash == nullptr || pbData == nullptr || ulDataLen == 0) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hHash, [&](CSkfInterfaceManager& m, uint32_t hash) {
      return m.digestUpdate(hash, pbData, ulDataLen);
    });
  });
}

extern "C" ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hHash == nullptr || pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hHash, [&](CSkfInterfaceManager& m, uint32_t hash) {
      return m.digestFinal(hash, pHashData, pulHashLen);
    });
  });
}
