// Session keys handed out under a public key (RSA PKCS #1 v1.5 or SM2) and
// taken in under the container's SM2 exchange key; the agreement functions
// are not supported. The exported and imported keys are kept nowhere the
// cipher functions could use them: their handles answer SAR_KEYNOTFOUNTERR.

#include <cstddef>
#include <cstring>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "EccCipherBlob.h"
#include "SecureWipe.h"
#include "SkfObjects.h"
#include "SymmAlgorithms.h"
#include "TokenApi.h"

namespace {

constexpr int kRsaContainer = 1;
constexpr int kSm2Container = 2;
constexpr unsigned kCoordinate = 32;
constexpr int kSymmetricKeyObject = 2;
// XCoordinate, YCoordinate, HASH and CipherLen of an ECCCIPHERBLOB.
constexpr unsigned long kCipherBlobHead = 64 + 64 + 32 + 4;

// The session key drawn on the key, wiped when it goes.
struct SessionKeyBytes {
  explicit SessionKeyBytes(unsigned length) : bytes(length) {}
  ~SessionKeyBytes() {
    if (bytes.length() != 0) secureWipe(const_cast<unsigned char*>(bytes.data()), bytes.length());
  }
  ByteArrayBuffer bytes;
};

// PKCS #1 v1.5 (block type 2) under the blob's key: the modulus is the whole
// Modulus field read as one big-endian number, the exponent its 4-byte field.
// A modulus of another length than BitLen says is refused (SAR_INDATAERR).
ULONG rsaEncrypt(const RSAPUBLICKEYBLOB& key, const ByteArrayBuffer& message, BYTE* out) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_rsa_context rsa;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  ULONG result = SAR_FAIL;
  static const unsigned char kPersonal[] = "tuvk session key";
  if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonal, sizeof kPersonal - 1) == 0 &&
      mbedtls_rsa_import_raw(&rsa, key.Modulus, sizeof key.Modulus, nullptr, 0, nullptr, 0, nullptr, 0,
                             key.PublicExponent, sizeof key.PublicExponent) == 0 &&
      mbedtls_rsa_complete(&rsa) == 0 && mbedtls_rsa_check_pubkey(&rsa) == 0) {
    if (mbedtls_rsa_get_len(&rsa) != key.BitLen / 8) {
      result = SAR_INDATAERR;
    } else {
      const int rc = mbedtls_rsa_pkcs1_encrypt(&rsa, mbedtls_ctr_drbg_random, &drbg, MBEDTLS_RSA_PUBLIC,
                                               message.length(), message.data(), out);
      result = rc == 0 ? SAR_OK : SAR_RSADECERR;
    }
  }
  mbedtls_rsa_free(&rsa);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return result;
}

}  // namespace

ULONG CContainerObj::RSAExportSessionKey(ULONG algId, const RSAPUBLICKEYBLOB* pubKey, BYTE* out, ULONG* outLength,
                                         uint32_t* key, UKeyPin& /*pin*/) {
  uint32_t newKey = 0;
  if (containerType == kSm2Container || !genSessionKeyHandle(&newKey)) return SAR_FAIL;
  setSessionKeyHandle(0, Handle(), newKey);
  skf::SymmAlgorithm algorithm;
  if (!skf::getAlgInfo(skf::SymmTable::Container, algId, &algorithm)) return SAR_FAIL;
  const bool keyUsable = pubKey->AlgID == SGD_RSA && (pubKey->BitLen == 1024 || pubKey->BitLen == 2048);
  // The caller's buffer is checked before a key is drawn.
  if (keyUsable && *outLength < pubKey->BitLen / 8) {
    *outLength = pubKey->BitLen / 8;
    return SAR_BUFFER_TOO_SMALL;
  }
  SessionKeyBytes sessionKey(algorithm.keyLength);
  if (T_GetRandom(device, algorithm.keyLength, sessionKey.bytes) != UKEY_OK) return SAR_FAIL;
  if (!keyUsable) return SAR_INDATAERR;
  BYTE cryptogram[MAX_RSA_MODULUS_LEN];
  const ULONG result = rsaEncrypt(*pubKey, sessionKey.bytes, cryptogram);
  if (result != SAR_OK) return result;
  const ULONG length = pubKey->BitLen / 8;
  std::memcpy(out, cryptogram, length);
  *outLength = length;
  *key = newKey;
  return SAR_OK;
}

ULONG CContainerObj::ECCExportSessionKey(ULONG algId, const ECCPUBLICKEYBLOB* pubKey, ECCCIPHERBLOB* cipher,
                                         uint32_t* key, UKeyPin& /*pin*/) {
  uint32_t newKey = 0;
  if (containerType == kRsaContainer || !genSessionKeyHandle(&newKey)) return SAR_FAIL;
  setSessionKeyHandle(0, Handle(), newKey);
  skf::SymmAlgorithm algorithm;
  if (!skf::getAlgInfo(skf::SymmTable::Container, algId, &algorithm)) return SAR_FAIL;
  SessionKeyBytes sessionKey(algorithm.keyLength);
  if (T_GetRandom(device, algorithm.keyLength, sessionKey.bytes) != UKEY_OK) return SAR_FAIL;
  *key = newKey;

  ContainerInfo record;
  record.name = m_ctnName;
  record.firstKey = signKey;
  record.secondKey = exchangeKey;
  record.containerType = containerType;
  if (T_UpdateContainerInfo(device, record) != UKEY_OK) return SAR_GENRSAKEYERR;

  if (!Sm2EncryptToCipherBlob(*pubKey, sessionKey.bytes.data(), sessionKey.bytes.length(), cipher)) return SAR_FAIL;
  return SAR_OK;
}

ULONG CContainerObj::importSessionKey(ULONG algId, const BYTE* wrapped, ULONG wrappedLength, uint32_t* key,
                                      UKeyPin& pin) {
  if (containerType != kSm2Container) return SAR_FAIL;
  // Nothing is read past the caller's wrappedLength bytes.
  if (wrappedLength < kCipherBlobHead) return SAR_INDATAERR;
  const ECCCIPHERBLOB* blob = reinterpret_cast<const ECCCIPHERBLOB*>(wrapped);
  ULONG cipherLength = 0;
  std::memcpy(&cipherLength, wrapped + offsetof(ECCCIPHERBLOB, CipherLen), sizeof cipherLength);
  if (cipherLength < 1 || wrappedLength - kCipherBlobHead < cipherLength) return SAR_INDATAERR;

  // The key takes SM2 ciphertexts in its own order: x1 || y1 || C3 || C2.
  ByteArray data(blob->XCoordinate + sizeof blob->XCoordinate - kCoordinate, kCoordinate);
  data.append(blob->YCoordinate + sizeof blob->YCoordinate - kCoordinate, kCoordinate);
  data.append(blob->HASH, sizeof blob->HASH);
  data.append(wrapped + offsetof(ECCCIPHERBLOB, Cipher), cipherLength);

  skf::SymmAlgorithm algorithm;
  if (!skf::getAlgInfo(skf::SymmTable::Container, algId, &algorithm)) return SAR_FAIL;
  SessionKeyBytes sessionKey(cipherLength + 32);
  if (T_PrivateKeyDecrypt(device, exchangeKey, true, pin, data, sessionKey.bytes) != UKEY_OK) return SAR_FAIL;
  uint32_t newKey = 0;
  if (!genSessionKeyHandle(&newKey)) return SAR_FAIL;
  Handle inner = sessionKeys.empty() ? Handle() : sessionKeys.front().inner;
  setSessionKeyHandle(0, inner, newKey);
  if (!inner.isValid()) {
    if (T_GetIdleObject(device, kSymmetricKeyObject, inner, pin) != UKEY_OK) return SAR_OBJERR;
    setSessionKeyHandle(0, inner, newKey);
  }
  *key = newKey;
  return SAR_OK;
}

ULONG CContainerObj::generateAgreementDataWithECC() const {
  return containerType == kRsaContainer ? SAR_FAIL : SAR_NOTSUPPORTYETERR;
}

ULONG CContainerObj::generateAgreementDataAndKeyWithECC() const { return generateAgreementDataWithECC(); }
