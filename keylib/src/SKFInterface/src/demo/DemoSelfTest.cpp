// downCert: the library's self-test of key generation, signing and
// certificate import, through its own SKF exports. Each step stops the run
// at its first failure, closing what it opened.

#include <algorithm>
#include <cstring>

#include "DemoBlocks.h"
#include "DemoMaterial.h"
#include "DemoSupport.h"
#include "SecureWipe.h"
#include "sm4.h"

namespace {

constexpr unsigned kCoordinate = 32;
const BYTE kDefaultUserId[] = "1234567812345678";

struct Run {
  DEVHANDLE device = nullptr;
  HAPPLICATION application = nullptr;
  HCONTAINER rsa = nullptr;
  HCONTAINER sm2 = nullptr;
  std::string serial;

  BOOL fail() {
    closeResourse(device, application, rsa, sm2);
    return FALSE;
  }
  // Closes one of the two containers and opens the key's real container
  // of that name in its place.
  bool reopen(HCONTAINER& container, const char* suffix) {
    SKF_CloseContainer(container);
    container = nullptr;
    std::string name = serial + suffix;
    return SKF_OpenContainer(application, &name[0], &container) == SAR_OK;
  }
};

// Overwrites the first occurrence of from in bytes with to (same length).
bool replaceBytes(std::vector<unsigned char>& bytes, const std::vector<unsigned char>& from, const unsigned char* to) {
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  if (from.empty() || at == bytes.end()) return false;
  std::copy(to, to + from.size(), at);
  return true;
}

bool importCertificate(HCONTAINER container, BOOL signing, std::vector<unsigned char>& certificate) {
  return SKF_ImportCertificate(container, signing, certificate.data(), static_cast<ULONG>(certificate.size())) ==
         SAR_OK;
}

bool newContainer(HAPPLICATION application, HCONTAINER* container) {
  std::string name = demo::RandomContainerName();
  return !name.empty() && SKF_CreateContainer(application, &name[0], container) == SAR_OK;
}

// Step 2: an RSA pair, a SHA-1 digest signed on the key, checked on the host.
bool rsaRound(Run& run, RSAPUBLICKEYBLOB& generated) {
  BYTE data[20];
  std::memset(data, 0x36, sizeof data);
  HANDLE hash = nullptr;
  BYTE digest[64];
  ULONG digestLength = sizeof digest;
  BYTE signature[MAX_RSA_MODULUS_LEN];
  ULONG signatureLength = sizeof signature;
  RSAPUBLICKEYBLOB exported = {};
  ULONG exportedLength = sizeof exported;
  return newContainer(run.application, &run.rsa) && SKF_GenRSAKeyPair(run.rsa, 2048, &generated) == SAR_OK &&
         SKF_DigestInit(run.device, SGD_SHA1, nullptr, nullptr, 0, &hash) == SAR_OK &&
         SKF_Digest(hash, data, sizeof data, digest, &digestLength) == SAR_OK && digestLength == 20 &&
         SKF_RSASignData(run.rsa, digest, digestLength, signature, &signatureLength) == SAR_OK &&
         SKF_ExportPublicKey(run.rsa, TRUE, reinterpret_cast<BYTE*>(&exported), &exportedLength) == SAR_OK &&
         SKF_RSAVerify(run.device, &exported, data, sizeof data, signature, signatureLength) == SAR_OK;
}

// Step 3: an SM2 pair, an SM3 digest with Z signed on the key, checked on the host.
bool sm2Round(Run& run, ECCPUBLICKEYBLOB& exported) {
  BYTE data[20];
  std::memset(data, 0x36, sizeof data);
  ECCPUBLICKEYBLOB generated = {};
  ULONG exportedLength = sizeof exported;
  HANDLE hash = nullptr;
  BYTE digest[64];
  ULONG digestLength = sizeof digest;
  ECCSIGNATUREBLOB signature = {};
  return newContainer(run.application, &run.sm2) && SKF_GenECCKeyPair(run.sm2, SGD_SM2_1, &generated) == SAR_OK &&
         SKF_ExportPublicKey(run.sm2, TRUE, reinterpret_cast<BYTE*>(&exported), &exportedLength) == SAR_OK &&
         SKF_DigestInit(run.device, SGD_SM3, &exported, const_cast<BYTE*>(kDefaultUserId), 16, &hash) == SAR_OK &&
         SKF_Digest(hash, data, sizeof data, digest, &digestLength) == SAR_OK && digestLength == 32 &&
         SKF_ECCSignData(run.sm2, digest, digestLength, &signature) == SAR_OK &&
         SKF_ECCVerify(run.device, &exported, data, sizeof data, &signature) == SAR_OK;
}

// Step 6: the built-in SM2 pair enveloped for the container: its private
// value SM4-ECB encrypted under the built-in SM4 key, that key SM2-encrypted
// under the container's new signing key.
bool importBuiltInPair(Run& run, const ECCPUBLICKEYBLOB& signingKey) {
  const std::vector<unsigned char> publicPoint = demo::Material(demo::kSm2PublicKeyHex);
  std::vector<unsigned char> privateValue = demo::Material(demo::kSm2PrivateKeyHex);
  std::vector<unsigned char> sm4Key = demo::Material(demo::kSm4KeyHex);
  if (publicPoint.size() != 1 + 2 * kCoordinate || privateValue.size() != kCoordinate || sm4Key.size() != 16) {
    return false;
  }
  // The blob ends with the cipher's 16 bytes.
  std::vector<unsigned char> room(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
  ENVELOPEDKEYBLOB* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
  envelope->Version = 1;
  envelope->ulSymmAlgID = SGD_SM4_ECB;
  envelope->ulBits = 256;
  SM4_CTX context;
  sm4_setkey_enc(&context, sm4Key.data());
  sm4_crypt_ecb(&context, 1, static_cast<int>(kCoordinate), privateValue.data(),
                envelope->cbEncryptedPriKey + sizeof envelope->cbEncryptedPriKey - kCoordinate);
  secureWipe(&context, sizeof context);
  secureWipe(privateValue.data(), privateValue.size());
  envelope->PubKey.BitLen = 256;
  std::memcpy(envelope->PubKey.XCoordinate + sizeof envelope->PubKey.XCoordinate - kCoordinate, &publicPoint[1],
              kCoordinate);
  std::memcpy(envelope->PubKey.YCoordinate + sizeof envelope->PubKey.YCoordinate - kCoordinate,
              &publicPoint[1 + kCoordinate], kCoordinate);
  const bool wrapped = genEncryptSymmKey(&signingKey, sm4Key.data(), static_cast<ULONG>(sm4Key.size()),
                                         &envelope->ECCCipherBlob) == TRUE;
  secureWipe(sm4Key.data(), sm4Key.size());
  return wrapped && SKF_ImportECCKeyPair(run.sm2, envelope) == SAR_OK;
}

}  // namespace

extern "C" BOOL downCert(int skipCheck, const char* pin) {
  Run run;
  DEVINFO info = {};
  std::string applicationName;
  if (ConnectKey(&run.device) != SAR_OK || SKF_GetDevInfo(run.device, &info) != SAR_OK) return run.fail();
  run.serial = demo::SerialOf(info);
  if (ApplicationOpen(run.device, applicationName, &run.application) != SAR_OK) return run.fail();
  if (skipCheck != 1 && !verifyOriData(run.application)) return run.fail();
  std::string pinText = pin == nullptr ? std::string() : pin;
  ULONG retry = 0;
  if (SKF_VerifyPIN(run.application, USER_TYPE, &pinText[0], &retry) != SAR_OK) return run.fail();

  RSAPUBLICKEYBLOB rsaKey = {};
  ECCPUBLICKEYBLOB sm2Key = {};
  if (!rsaRound(run, rsaKey) || !sm2Round(run, sm2Key)) return run.fail();

  // Step 4: the RSA certificate with the new modulus (right-aligned in the
  // generated blob), into the RSA container; it lands in serial + "_RSA".
  std::vector<unsigned char> rsaCertificate = demo::Material(demo::kRsaCertificateHex);
  std::vector<unsigned char> oldKey;
  const size_t modulusLength = rsaKey.BitLen / 8;
  if (!getCertPubkey(false, rsaCertificate, oldKey) || oldKey.size() != modulusLength ||
      !replaceBytes(rsaCertificate, oldKey, rsaKey.Modulus + sizeof rsaKey.Modulus - modulusLength) ||
      !importCertificate(run.rsa, TRUE, rsaCertificate) || !run.reopen(run.rsa, "_RSA") || !verifyRSACert(run.rsa)) {
    return run.fail();
  }

  // Step 5: the first SM2 certificate with the new X and Y.
  std::vector<unsigned char> signCertificate = demo::Material(demo::kSm2SignCertificateHex);
  unsigned char point[2 * kCoordinate];
  std::memcpy(point, sm2Key.XCoordinate + sizeof sm2Key.XCoordinate - kCoordinate, kCoordinate);
  std::memcpy(point + kCoordinate, sm2Key.YCoordinate + sizeof sm2Key.YCoordinate - kCoordinate, kCoordinate);
  if (!getCertPubkey(true, signCertificate, oldKey) || !replaceBytes(signCertificate, oldKey, point) ||
      !importCertificate(run.sm2, TRUE, signCertificate)) {
    return run.fail();
  }

  // Steps 6 and 7: the built-in pair as the exchange pair, its certificate.
  std::vector<unsigned char> exchangeCertificate = demo::Material(demo::kSm2ExchangeCertificateHex);
  if (!importBuiltInPair(run, sm2Key) || !importCertificate(run.sm2, FALSE, exchangeCertificate) ||
      !run.reopen(run.sm2, "_SM2")) {
    return run.fail();
  }
  const bool valid = verifySM2Cert(run.sm2, TRUE) && verifySM2Cert(run.sm2, FALSE);
  closeResourse(run.device, run.application, run.rsa, run.sm2);
  return valid ? TRUE : FALSE;
}
