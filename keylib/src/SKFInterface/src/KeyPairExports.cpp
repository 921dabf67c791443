// The key-pair, certificate and public-key functions of the SKF interface.

#include "SkfExport.h"

namespace {

// The key's import command carries x1, y1 and C3 (96 bytes) and the cipher
// in a length of two bytes.
constexpr ULONG kMaxImportCipher = 0xFFFF - 96;

}  // namespace

extern "C" ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    if (ulBitsLen != 1024 && ulBitsLen != 2048) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.genRSAKeyPair(h, ulBitsLen, pBlob);
    });
  });
}

// No RSA pair is imported; the container's kind decides the answer.
extern "C" ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG /*ulSymAlgId*/, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pbWrappedKey == nullptr || ulWrappedKeyLen == 0 || pbEncryptedData == nullptr ||
        ulEncryptedDataLen == 0)
      return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) { return m.importRSAKeyPair(h); });
  });
}

extern "C" ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG /*ulAlgId*/, ECCPUBLICKEYBLOB* pBlob) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) { return m.genECCKeyPair(h, pBlob); });
  });
}

extern "C" ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
    // Checked before anything else is read from the blob or asked of the key.
    const ULONG cipherLength = pEnvelopedKeyBlob->ECCCipherBlob.CipherLen;
    if (cipherLength == 0 || cipherLength > kMaxImportCipher) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.importECCKeyPair(h, pEnvelopedKeyBlob);
    });
  });
}

extern "C" ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pbCert == nullptr || ulCertLen == 0) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.importCertificate(h, bSignFlag != FALSE, ByteArray(pbCert, ulCertLen));
    });
  });
}

extern "C" ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.exportCertificate(h, bSignFlag != FALSE, pbCert, pulCertLen);
    });
  });
}

extern "C" ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.exportPublicKey(h, bSignFlag != FALSE, pbBlob, pulBlobLen);
    });
  });
}

extern "C" ULONG SKF_GetContainerProperty(HCONTAINER hContainer, ULONG* pulConProperty) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pulConProperty == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.getContainerType(h, pulConProperty);
    });
  });
}
