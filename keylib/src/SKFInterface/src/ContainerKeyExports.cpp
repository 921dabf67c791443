// The operations with a container's keys: RSA signatures over a digest or a
// message, SM2 signatures over a message, SM2 encryption with the signing
// key. Each checks its arguments, then hands the container handle to the
// manager.

#include "SkfExport.h"

namespace {

// The SM2 forms that name a hash take SM3 only.
constexpr ULONG kSm3Id = 0x00000001;

// Common end of the SM2 signing exports. It checks nothing itself, so each caller must have tested
// the pointers and the length. named is true for the forms tied to SM3 and false for plain
// SKF_ECCSignData; the manager receives it to tell them apart.
ULONG eccSign(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature, bool named) {
  return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
    return m.ECCSignData(h, named, pbData, ulDataLen, pSignature);
  });
}

ULONG rsaSignEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                ULONG* pulSignLen) {
  // Any nonzero algorithm id passes here, and the manager judges whether it is supported.
  // pbSignature is not tested, so a null buffer reaches the manager together with pulSignLen.
  if (hContainer == nullptr || ulAlgID == 0 || pbData == nullptr || ulDataLen == 0 || pulSignLen == nullptr)
    return SAR_INVALIDPARAMERR;
  return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
    return m.RSASignDataEx(h, ulAlgID, pbData, ulDataLen, pbSignature, pulSignLen);
  });
}

ULONG eccSignEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  // The id must be exactly 1. It is not passed further: once checked, named = true carries the
  // same information. pSignature must not be null, since these forms have no length argument and
  // so offer no size query.
  if (hContainer == nullptr || pbData == nullptr || ulDataLen == 0 || pSignature == nullptr || ulAlgID != kSm3Id)
    return SAR_INVALIDPARAMERR;
  return eccSign(hContainer, pbData, ulDataLen, pSignature, true);
}

}  // namespace

// Takes no algorithm id, so it calls the manager's RSASignData, not RSASignDataEx. A caller that
// wants to name the hash must use one of the two exports below.
extern "C" ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                 ULONG* pulSignLen) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pbData == nullptr || ulDataLen == 0 || pulSignLen == nullptr)
      return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.RSASignData(h, pbData, ulDataLen, pbSignature, pulSignLen);
    });
  });
}

extern "C" ULONG SKF_RSASignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                                   BYTE* pbSignature, ULONG* pulSignLen) {
  // This lambda has a single return, so its type can be deduced. The lambdas that also return an
  // SAR_ constant spell out ULONG, because deduction fails when the returned types differ.
  return skf::Guarded([&]() { return rsaSignEx(hContainer, ulAlgID, pbData, ulDataLen, pbSignature, pulSignLen); });
}

// Behaves exactly like SKF_RSASignDataEx, as both forward the same arguments to rsaSignEx. A
// change there affects both exports.
extern "C" ULONG SKF_RSADigestSignData(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                                       BYTE* pbSignature, ULONG* pulSignLen) {
  return skf::Guarded([&]() { return rsaSignEx(hContainer, ulAlgID, pbData, ulDataLen, pbSignature, pulSignLen); });
}

extern "C" ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pbData == nullptr || ulDataLen == 0 || pSignature == nullptr)
      return SAR_INVALIDPARAMERR;
    return eccSign(hContainer, pbData, ulDataLen, pSignature, false);
  });
}

// Has no id to check because SM3 is implied. It makes the same manager call as SKF_ECCSignDataEx
// does with id 1.
extern "C" ULONG SKF_SM2SignDataEx(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                   PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pbData == nullptr || ulDataLen == 0 || pSignature == nullptr)
      return SAR_INVALIDPARAMERR;
    return eccSign(hContainer, pbData, ulDataLen, pSignature, true);
  });
}

extern "C" ULONG SKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                                   PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() { return eccSignEx(hContainer, ulAlgID, pbData, ulDataLen, pSignature); });
}

// Shares eccSignEx with SKF_ECCSignDataEx, so pbData is handled the same way by both, whatever the
// names suggest.
extern "C" ULONG SKF_ECCDigestSignData(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbData, ULONG ulDataLen,
                                       PECCSIGNATUREBLOB pSignature) {
  return skf::Guarded([&]() { return eccSignEx(hContainer, ulAlgID, pbData, ulDataLen, pSignature); });
}

// No argument gives the size of the output blob, so the caller must allocate it with room for
// ulDataLen bytes of ciphertext before calling; a null blob is refused and not treated as a size
// query.
extern "C" ULONG SKF_ECCPubEncrypt(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCCIPHERBLOB pCipherText) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pbData == nullptr || ulDataLen == 0 || pCipherText == nullptr)
      return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.eccPubEncrypt(h, pbData, ulDataLen, pCipherText);
    });
  });
}
