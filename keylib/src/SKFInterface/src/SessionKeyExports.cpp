// The session-key, symmetric-key and key-agreement functions of the SKF
// interface.

#include "SkfExport.h"

namespace {

// Identities of key agreement hold 1 to 32 bytes.
bool agreementIdLength(ULONG length) { return length >= 1 && length <= 32; }

}  // namespace

// Draws a session key on the key device and returns it encrypted under the caller's RSA key. The
// caller's pulDataLen is the buffer size on entry and the cryptogram length on success.
extern "C" ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                         ULONG* pulDataLen, HANDLE* phSessionKey) {
  return skf::Guarded([&]() -> ULONG {
    // A null pbData is an argument error, so the needed size cannot be asked for with a null
    // buffer. A buffer that is too small brings it instead: for a 2048-bit key the container sets
    // the length to 256 and answers SAR_BUFFER_TOO_SMALL.
    if (hContainer == nullptr || pPubKey == nullptr || pbData == nullptr || pulDataLen == nullptr ||
        phSessionKey == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.RSAExportSessionKey(h, ulAlgID, pPubKey, pbData, pulDataLen, phSessionKey);
    });
  });
}

// The SM2 counterpart of the RSA export. It has no length argument, so the caller must provide
// room behind pData for the ciphertext as well as the fixed fields.
extern "C" ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                         PECCCIPHERBLOB pData, HANDLE* phSessionKey) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.ECCExportSessionKey(h, ulAlgID, pPubKey, pData, phSessionKey);
    });
  });
}

extern "C" ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                      HANDLE* phKey) {
  return skf::Guarded([&]() -> ULONG {
    // Only a zero length is refused here. The container needs more: the 164 bytes of fixed fields
    // and at least one cipher byte, so 1 to 164 bytes pass this check and are answered with
    // SAR_INDATAERR by an SM2 container.
    if (hContainer == nullptr || pbWrapedData == nullptr || ulWrapedLen == 0 || phKey == nullptr) {
      return SAR_INVALIDPARAMERR;
    }
    // The container unwraps with its SM2 exchange key, so containers of another type answer
    // SAR_FAIL.
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.importSessionKey(h, ulAlgID, pbWrapedData, ulWrapedLen, phKey);
    });
  });
}

// No length comes with pbKey, so none can be checked here; the caller must supply as many bytes as
// the algorithm's key has.
extern "C" ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev,
                           [&](CSkfInterfaceManager& m, uint32_t h) { return m.setSymmKey(h, pbKey, ulAlgID, phKey); });
  });
}

// Agreement is not supported, yet the arguments are checked first, so a host sees
// SAR_INVALIDPARAMERR for a bad call before it learns that.
extern "C" ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG /*ulAlgId*/,
                                                  ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                  HANDLE* phAgreementHandle) {
  return skf::Guarded([&]() -> ULONG {
    // The identity length is tested before the container is looked up: 0 and 33 are refused, 1 and
    // 32 pass.
    if (hContainer == nullptr || pTempECCPubKeyBlob == nullptr || pbID == nullptr || phAgreementHandle == nullptr ||
        !agreementIdLength(ulIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    // Only the handle is passed on, so the temporary key blob and the agreement handle of the
    // caller stay unwritten. An RSA container answers SAR_FAIL, others SAR_NOTSUPPORTYETERR.
    return skf::WithHandle(hContainer,
                           [&](CSkfInterfaceManager& m, uint32_t h) { return m.generateAgreementDataWithECC(h); });
  });
}

extern "C" ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG /*ulAlgId*/,
                                                        ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                        ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                        ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                        BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
  return skf::Guarded([&]() -> ULONG {
    // Both identities must pass the 1 to 32 rule, the sponsor's as well as the caller's own.
    if (hContainer == nullptr || pSponsorECCPubKeyBlob == nullptr || pSponsorTempECCPubKeyBlob == nullptr ||
        pTempECCPubKeyBlob == nullptr || pbID == nullptr || pbSponsorID == nullptr || phKeyHandle == nullptr ||
        !agreementIdLength(ulIDLen) || !agreementIdLength(ulSponsorIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    // Gives the same answers as the function above, since the container forwards one to the other.
    // The output key and handle are not written.
    return skf::WithHandle(
        hContainer, [&](CSkfInterfaceManager& m, uint32_t h) { return m.generateAgreementDataAndKeyWithECC(h); });
  });
}

extern "C" ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                        ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                        HANDLE* phKeyHandle) {
  return skf::Guarded([&]() -> ULONG {
    // The agreement handle is tested for null and nothing more.
    if (hAgreementHandle == nullptr || pECCPubKeyBlob == nullptr || pTempECCPubKeyBlob == nullptr || pbID == nullptr ||
        phKeyHandle == nullptr || !agreementIdLength(ulIDLen)) {
      return SAR_INVALIDPARAMERR;
    }
    // WithManager is used because there is no handle to resolve: the two functions above hand out
    // no agreement handles. With good arguments the lambda's answer is fixed, and phKeyHandle is
    // left as it was.
    return skf::WithManager([](CSkfInterfaceManager&) -> ULONG { return SAR_NOTSUPPORTYETERR; });
  });
}

// A session key or digest ends with its container or device: closing its
// handle frees nothing. It touches no shared state, so it takes no lock.
extern "C" ULONG SKF_CloseHandle(HANDLE) { return SAR_OK; }
