// The container's signing operations: RSA over a digest (made on the host,
// or given), SM2 over SM3(Z || message), and both confirmed on the key when
// the caller asks for it. The private keys never leave the key.

#include <chrono>
#include <cstring>
#include <thread>

#include "KeyShm.h"
#include "Sm2PublicKey.h"
#include "SkfObjects.h"
#include "TokenApi.h"
#include "softAlgorithm.h"

namespace {

// The key shows confirmed data in the language it was told and character set 0x20.
constexpr int kDisplayLanguage = 0;
constexpr int kDisplayCharset = 0x20;
constexpr int kRsa1024Type = 0xD1;
constexpr int kRsa2048Type = 0xD2;
constexpr unsigned kAnswerCapacity = 512;
constexpr unsigned kSm2SignatureLength = 64;
// The key needs a moment after a confirmed SM2 signature.
constexpr std::chrono::seconds kAfterConfirmedSignature(2);

int hostDigest(unsigned code, const ByteArray& data, ByteArray& digest) {
  ByteArrayBuffer out(64);
  int rc = -1;
  switch (code) {
    case kSignMd5: return CalcMd5(digest, data, data.length());
    case kSignSha1: rc = CalcSha1(out, data); break;
    case kSignSha256: rc = CalcSha256(out, data); break;
    case kSignSha384: rc = CalcSha384(out, data); break;
    case kSignSha512: rc = CalcSha512(out, data); break;
    default: return -1;
  }
  if (rc == 0) digest = out;
  return rc;
}

// The key's PIN hand-over from the PKCS#11 module, when it names this key.
void takeHandedOverPin(const Handle& device, UKeyPin& pin) {
  DeviceInfo info;
  if (T_GetInfo(device, info) != UKEY_OK) return;
  const ByteArray serial = info.serialNumber.toByteArray();
  if (!serial.isEmpty()) read_from_shm_Slot(pin, serial);
}

}  // namespace

const Handle* CContainerObj::rsaKey() const {
  if (signKey.isValid()) return &signKey;
  if (exchangeKey.isValid()) return &exchangeKey;
  return nullptr;
}

ULONG CContainerObj::rsaSignatureLength(const Handle& key, ULONG* length) const {
  int type = 0;
  if (T_ControlDev(device, TOKEN_CONTROL_OBJECT_TYPE, reinterpret_cast<void*>(static_cast<intptr_t>(key.getId())),
                   &type) != UKEY_OK)
    return SAR_UNKNOWNERR;
  if (type == kRsa1024Type) {
    *length = 128;
  } else if (type == kRsa2048Type) {
    *length = 256;
  } else {
    return SAR_UNKNOWNERR;
  }
  return SAR_OK;
}

ULONG CContainerObj::RSASignData(bool onKey, bool hashOnHost, bool /*charset*/, unsigned code, const BYTE* data,
                                 ULONG length, BYTE* signature, ULONG* signatureLength, UKeyPin& pin) {
  if (containerType == 2) return SAR_FAIL;
  const Handle* key = rsaKey();
  if (key == nullptr) return SAR_KEYNOTFOUNTERR;
  ULONG needed = 0;
  const ULONG sized = rsaSignatureLength(*key, &needed);
  if (sized != SAR_OK) return sized;
  if (signature == nullptr) {
    *signatureLength = needed;
    return SAR_OK;
  }
  // The whole signature or nothing: a short buffer is told before the key signs.
  if (*signatureLength < needed) {
    *signatureLength = needed;
    return SAR_BUFFER_TOO_SMALL;
  }

  ByteArray input(data, length);
  ByteArrayBuffer answer(kAnswerCapacity);
  UKeyError rc;
  if (onKey) {
    if (code != kSignSha1 && code != kSignSha384 && code != kSignMd5) return SAR_INVALIDPARAMERR;
    T_SetLanguageAndCharset(device, kDisplayLanguage, kDisplayCharset);
    rc = T_LcdSignature(device, *key, static_cast<int>(code), pin, input, answer);
  } else {
    if (code < kSignMd5 || code > kSignSha512) return SAR_INVALIDPARAMERR;
    if (hashOnHost) {
      ByteArray digest;
      if (hostDigest(code, input, digest) != 0) return SAR_FAIL;
      input = digest;
    }
    if (code == kSignMd5) {
      pin = UKeyPin();
      takeHandedOverPin(device, pin);
    }
    rc = T_Signature(device, *key, static_cast<int>(code), pin, input, answer);
  }
  if (rc != UKEY_OK) return SAR_INVALIDPARAMERR;
  // The key's answer is the signature as it stands, also where its length
  // is not the key's size; an empty one is none, and one that would run
  // past the caller's buffer is not written.
  if (answer.length() == 0) return SAR_FAIL;
  if (answer.length() > *signatureLength) {
    *signatureLength = answer.length();
    return SAR_BUFFER_TOO_SMALL;
  }

  // The key answers least significant byte first.
  ByteArray bigEndian = answer.toByteArray();
  bigEndian.reverse();
  std::memcpy(signature, bigEndian.data(), bigEndian.length());
  *signatureLength = bigEndian.length();
  bKeyGenerated = false;
  return SAR_OK;
}

ULONG CContainerObj::ECCSignData(bool onKey, bool /*charset*/, const BYTE* data, ULONG length,
                                 ECCSIGNATUREBLOB* signature, UKeyPin& pin) {
  if (containerType == 1) return SAR_FAIL;
  if (!signKey.isValid()) return SAR_KEYNOTFOUNTERR;
  const ByteArray message(data, length);
  ByteArrayBuffer answer(kAnswerCapacity);
  UKeyError rc;
  if (onKey) {
    T_SetLanguageAndCharset(device, kDisplayLanguage, kDisplayCharset);
    rc = T_LcdSignature(device, signKey, kSignSm2, pin, message, answer);
    if (rc == UKEY_OK) std::this_thread::sleep_for(kAfterConfirmedSignature);
  } else {
    // The value to sign, over the container's own signing key.
    ECCPUBLICKEYBLOB blob;
    ULONG blobLength = sizeof blob;
    const ULONG exported = exportPublicKey(true, reinterpret_cast<BYTE*>(&blob), &blobLength, pin);
    if (exported != SAR_OK) return exported;
    Sm2PublicKey publicKey;
    unsigned char e[32];
    if (!publicKey.load(blob) || !publicKey.messageDigest(data, length, e)) return SAR_FAIL;
    rc = T_Signature(device, signKey, kSignSm2, pin, ByteArray(e, sizeof e), answer);
  }
  if (rc != UKEY_OK || answer.length() != kSm2SignatureLength) return SAR_FAIL;

  std::memset(signature, 0, sizeof *signature);
  std::memcpy(signature->r + 32, answer.data(), 32);
  std::memcpy(signature->s + 32, answer.data() + 32, 32);
  bKeyGenerated = false;
  return SAR_OK;
}
