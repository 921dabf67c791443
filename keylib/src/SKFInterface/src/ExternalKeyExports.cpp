// Random numbers, the operations with the caller's own keys and the
// signature checks. Each checks its arguments, then resolves the device
// handle (also for the operations that run on the host alone).

#include "SkfExport.h"

namespace {

// Resolves a caller's device handle to its connected device and runs the
// operation on it.
template <class Operation>
ULONG withDeviceObj(DEVHANDLE hDev, Operation&& operation) {
  // Two steps can refuse the handle: WithHandle, which turns the pointer into a number, and the
  // lookup of a device for that number. The operation runs inside the manager's callback and gets
  // the device by reference, so it should not keep that reference after it returns.
  return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t value) -> ULONG {
    CDeviceObj* device = nullptr;
    if (!m.getDevObjByDevHandle(value, &device)) return SAR_INVALIDHANDLEERR;
    return operation(*device);
  });
}

}  // namespace

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pbRandom == nullptr) return SAR_INVALIDPARAMERR;
    // Takes the handle value straight to the manager and needs no device object here, unlike the
    // functions below. The requested length is passed on unchecked, 0 included.
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t device) {
      return m.genRandom(device, pbRandom, ulRandomLen);
    });
  });
}

extern "C" ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    // The device is looked up but not used, as the key pair is made on the host. The key size is
    // checked in genExtRSAKey, so a bad handle is reported before a bad size.
    return withDeviceObj(hDev, [&](CDeviceObj&) { return CDeviceObj::genExtRSAKey(ulBitsLen, pBlob); });
  });
}

extern "C" ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                               BYTE* pbSignature, ULONG ulSignLen) {
  return skf::Guarded([&]() -> ULONG {
    // Only null pointers and zero lengths are refused here; whether the signature length suits the
    // key is left to RSAVerify.
    if (hDev == nullptr || pRSAPubKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 ||
        pbSignature == nullptr || ulSignLen == 0)
      return SAR_INVALIDPARAMERR;
    return withDeviceObj(hDev, [&](CDeviceObj&) {
      return CDeviceObj::RSAVerify(pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen);
    });
  });
}

extern "C" ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                           ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return skf::Guarded([&]() -> ULONG {
    // The input must be exactly as long as the modulus: 128 bytes for BitLen 1024, 256 for 2048.
    // extRSAPubKeyOperation ignores the length it is given and relies on this test. The test
    // stands last because it reads the blob, which must first be known not to be null. A null
    // pbOutput is allowed and asks for the output length, but the query still needs a full-length
    // input.
    if (hDev == nullptr || pRSAPubKeyBlob == nullptr || pbInput == nullptr || ulInputLen == 0 ||
        pulOutputLen == nullptr || pRSAPubKeyBlob->BitLen != 8 * ulInputLen)
      return SAR_INVALIDPARAMERR;
    return withDeviceObj(hDev, [&](CDeviceObj&) {
      return CDeviceObj::extRSAPubKeyOperation(pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
    });
  });
}

extern "C" ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, BYTE* pbInput,
                                           ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return skf::Guarded([&]() -> ULONG {
    // The same rule as for the public operation, and as necessary: extRSAPriKeyOperation reads
    // BitLen / 8 bytes of input without looking at ulInputLen.
    if (hDev == nullptr || pRSAPriKeyBlob == nullptr || pbInput == nullptr || ulInputLen == 0 ||
        pulOutputLen == nullptr || pRSAPriKeyBlob->BitLen != 8 * ulInputLen)
      return SAR_INVALIDPARAMERR;
    return withDeviceObj(hDev, [&](CDeviceObj&) {
      // The output is the raw block of modulus length. Padding is still in it, and the caller has
      // to remove it.
      return CDeviceObj::extRSAPriKeyOperation(pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen);
    });
  });
}

extern "C" ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                               PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pECCPubKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 || pSignature == nullptr)
      return SAR_INVALIDPARAMERR;
    // ECCVerify is called on the class, not on the device found, so the handle decides only
    // whether the check runs.
    return withDeviceObj(
        hDev, [&](CDeviceObj&) { return CDeviceObj::ECCVerify(pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
  });
}

// SM2 encryption and decryption with the caller's keys are not offered:
// they answer so instead of a success without output.
extern "C" ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                                   ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) {
  // The order of the answers is fixed: bad arguments first, then a bad handle, then
  // SAR_NOTSUPPORTYETERR. A caller who gets the last one knows that the handle resolved to a
  // device. pCipherText is not written.
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pECCPubKeyBlob == nullptr || pbPlainText == nullptr || ulPlainTextLen == 0 ||
        pCipherText == nullptr)
      return SAR_INVALIDPARAMERR;
    return withDeviceObj(hDev, [](CDeviceObj&) -> ULONG { return SAR_NOTSUPPORTYETERR; });
  });
}

extern "C" ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,
                                   BYTE* /*pbPlainText*/, ULONG* pulPlainTextLen) {
  return skf::Guarded([&]() -> ULONG {
    // pulPlainTextLen is required although nothing is stored in it, so a length query gets no size
    // from this function. pbPlainText may be null.
    if (hDev == nullptr || pECCPriKeyBlob == nullptr || pCipherText == nullptr || pulPlainTextLen == nullptr)
      return SAR_INVALIDPARAMERR;
    return withDeviceObj(hDev, [](CDeviceObj&) -> ULONG { return SAR_NOTSUPPORTYETERR; });
  });
}

extern "C" ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData, ULONG ulDataLen,
                                PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pECCPriKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 || pSignature == nullptr)
      return SAR_INVALIDPARAMERR;
    // Signing answers SAR_FAIL where its neighbours answer SAR_NOTSUPPORTYETERR, so a caller who
    // tests for the unsupported code has to treat this function separately. pSignature is not
    // written.
    return withDeviceObj(hDev, [](CDeviceObj&) -> ULONG { return SAR_FAIL; });
  });
}

extern "C" ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData, ULONG ulDataLen,
                                  PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pECCPubKeyBlob == nullptr || pbData == nullptr || ulDataLen == 0 || pSignature == nullptr)
      return SAR_INVALIDPARAMERR;
    // This answer says nothing about the signature, so it must not be read as a failed check.
    // SKF_ECCVerify takes the same arguments and runs one.
    return withDeviceObj(hDev, [](CDeviceObj&) -> ULONG { return SAR_NOTSUPPORTYETERR; });
  });
}

// Answered without doing anything; they touch no shared state.
extern "C" ULONG SKF_ECCGetZ(HCONTAINER, ECCPUBLICKEYBLOB*, BYTE*, ULONG, BYTE*, ULONG*) { return SAR_OK; }
extern "C" ULONG SKF_PrvKeyDecrypt(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*) { return SAR_OK; }
// The ULONG is not written and keeps the value the caller gave it.
extern "C" ULONG SKF_GetUkeyInfo(DEVHANDLE, ULONG*) { return SAR_OK; }
