/*
 * Enciphers text with SM2 to a caller's public key and deciphers with a built-in key pair, with
 * Base64 as the outer form both ways. getCipherValue turns the hex key into a point, checks it,
 * enciphers and encodes; getPlainValue decodes, then deciphers with the fixed pair.
 * setCipherVersion has to come first, with 4 or 5, because both calls test the version before
 * their arguments; 4 and 5 then take the same path. A failure returns a negative Code and leaves
 * the output buffer untouched.
 */
#include "ketrina.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The stand-in's own key pair: a test value, not a product key. Its public
// half is what pages pass as the key text.
constexpr const char* kPrivateKeyHex = "ee7f908d4c98faddd90acc6358f8562686c4be82e1f1a8aadc230fda2b3acd34";
// Has to be the public half of kPrivateKeyHex: getPlainValue hands both to MakeKey as one pair, so
// they change together.
constexpr const char* kPublicKeyHex =
    "04fb01620831b66c383d809fe8974e539175652cfe95ea433828946d6098c26286f4662f718be4ca9806a2d9a797230719e550fdc572a5a2"
    "74f23d9d8cab2f09c0";

// These values cross the C interface as plain ints, so the numbers are fixed. Some serve two
// cases: kCipherLength means empty cipher text as well as too little room for it.
enum Code {
  kEmptyPlain = -1,
  kNullCipher = -2,
  kPlainLength = -3,
  kCipherLength = -4,
  kNoPublicKey = -5,
  kContext = -7,
  kGroup = -8,
  kEncrypt = -9,
  kDecrypt = -10,
  kBase64 = -17,
  kVersion = -20,
};

// Only recorded and handed back by ketrina_test_mode; neither cipher call reads it.
int g_nMode = -1;
// The initial -1 is not a known version, so both cipher calls answer kVersion until
// setCipherVersion has run.
int g_nVersion = -1;
std::string g_strCalls;

bool KnownVersion() { return g_nVersion == 4 || g_nVersion == 5; }

// Turns each pair of digits into one byte, "04fb" into 04 fb. Empty or odd-length text fails;
// after a failure further in, bytes holds the pairs read so far and is not to be used.
bool FromHex(const char* pszHex, std::vector<unsigned char>& bytes) {
  const size_t nLength = strlen(pszHex);
  if (nLength == 0 || nLength % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < nLength; i += 2) {
    unsigned int nByte = 0;
    char szPair[3] = {pszHex[i], pszHex[i + 1], 0};
    char* pEnd = nullptr;
    nByte = static_cast<unsigned int>(strtoul(szPair, &pEnd, 16));
    // strtoul stops at the first character it cannot use: for "4g" pEnd is one short of the pair's
    // end, so the text is refused.
    if (pEnd != szPair + 2) return false;
    bytes.push_back(static_cast<unsigned char>(nByte));
  }
  return true;
}

// An SM2 key from the public point and, when given, the private scalar.
EVP_PKEY* MakeKey(const std::vector<unsigned char>& point, const char* pszPrivateHex) {
  OSSL_PARAM_BLD* pBuilder = OSSL_PARAM_BLD_new();
  BIGNUM* pPrivate = nullptr;
  OSSL_PARAM* pParams = nullptr;
  EVP_PKEY* pKey = nullptr;
  EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  // The chain stops at the first failure, and bOk then keeps the later steps from running.
  bool bOk = pBuilder != nullptr && pContext != nullptr &&
             OSSL_PARAM_BLD_push_utf8_string(pBuilder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
             OSSL_PARAM_BLD_push_octet_string(pBuilder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  if (bOk && pszPrivateHex != nullptr)
    bOk = BN_hex2bn(&pPrivate, pszPrivateHex) != 0 &&
          OSSL_PARAM_BLD_push_BN(pBuilder, OSSL_PKEY_PARAM_PRIV_KEY, pPrivate);
  // The builder holds only references to what was pushed, so point and pPrivate have to live until
  // this call has built the array.
  if (bOk) pParams = OSSL_PARAM_BLD_to_param(pBuilder);
  // pKey stays null if either step fails, and that null is the only sign of failure the caller
  // gets. The caller owns a key that is returned.
  if (pParams != nullptr && EVP_PKEY_fromdata_init(pContext) == 1)
    EVP_PKEY_fromdata(pContext, &pKey, pszPrivateHex != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, pParams);
  // Reached on success and failure alike; these free functions accept null.
  OSSL_PARAM_free(pParams);
  BN_clear_free(pPrivate);
  OSSL_PARAM_BLD_free(pBuilder);
  EVP_PKEY_CTX_free(pContext);
  return pKey;
}

// The point must lie on the curve: checked before anything is enciphered.
bool IsValidPublicKey(EVP_PKEY* pKey) {
  EVP_PKEY_CTX* pCheck = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
  const bool bOk = pCheck != nullptr && EVP_PKEY_public_check(pCheck) == 1;
  EVP_PKEY_CTX_free(pCheck);
  return bOk;
}

}  // namespace

extern "C" {

void initialize(int mode) {
  g_nMode = mode;
  g_strCalls += "i" + std::to_string(mode) + " ";
}

void setCipherVersion(int version) {
  g_nVersion = version;
  g_strCalls += "v" + std::to_string(version) + " ";
}

int getCipherValue(const char* text, const char* key, char* out, int room) {
  if (!KnownVersion()) return kVersion;
  if (text == nullptr || *text == '\0') return kEmptyPlain;
  if (key == nullptr || *key == '\0') return kNoPublicKey;
  if (out == nullptr || room <= 0) return kCipherLength;
  std::vector<unsigned char> point;
  // Checks the form only: 130 digits give 65 bytes, the 04 mark and two coordinates of 32 bytes.
  // Whether the point is on the curve is left to IsValidPublicKey.
  if (!FromHex(key, point) || point.size() != 65 || point[0] != 0x04) return kGroup;
  EVP_PKEY* pKey = MakeKey(point, nullptr);
  if (pKey == nullptr || !IsValidPublicKey(pKey)) {
    EVP_PKEY_free(pKey);
    return kGroup;
  }
  int nRet = 0;
  EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
  const unsigned char* pPlain = reinterpret_cast<const unsigned char*>(text);
  // The plain text ends at its first zero byte, since no length is passed in.
  const size_t nPlain = strlen(text);
  size_t nCipher = 0;
  std::vector<unsigned char> cipher;
  if (pContext == nullptr || EVP_PKEY_encrypt_init(pContext) != 1) {
    nRet = kContext;
  } else if (EVP_PKEY_encrypt(pContext, nullptr, &nCipher, pPlain, nPlain) != 1) {
    nRet = kEncrypt;
  } else {
    cipher.resize(nCipher);
    if (EVP_PKEY_encrypt(pContext, cipher.data(), &nCipher, pPlain, nPlain) != 1) nRet = kEncrypt;
  }
  EVP_PKEY_CTX_free(pContext);
  EVP_PKEY_free(pKey);
  if (nRet != 0) return nRet;
  // The first EVP_PKEY_encrypt call gave an upper limit, the second the length really written; the
  // surplus must not be encoded.
  cipher.resize(nCipher);
  const size_t nEncoded = 4 * ((nCipher + 2) / 3);
  if (nEncoded > static_cast<size_t>(room)) return kCipherLength;
  // EVP_EncodeBlock adds a terminating zero, hence one byte more than the text. That zero is not
  // copied to out, so room may equal nEncoded exactly.
  std::vector<unsigned char> encoded(nEncoded + 1);
  if (EVP_EncodeBlock(encoded.data(), cipher.data(), static_cast<int>(nCipher)) != static_cast<int>(nEncoded))
    return kBase64;
  memcpy(out, encoded.data(), nEncoded);
  return static_cast<int>(nEncoded);
}

int getPlainValue(const char* text, char* out, int room) {
  if (!KnownVersion()) return kVersion;
  if (text == nullptr) return kNullCipher;
  const size_t nText = strlen(text);
  if (nText == 0) return kCipherLength;
  if (out == nullptr || room <= 0) return kPlainLength;
  if (nText % 4 != 0) return kBase64;
  std::vector<unsigned char> cipher(nText / 4 * 3 + 1);
  const int nDecoded =
      EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char*>(text), static_cast<int>(nText));
  if (nDecoded < 0) return kBase64;
  size_t nCipher = static_cast<size_t>(nDecoded);
  // EVP_DecodeBlock counts padding as data: "QQ==" gives 3 bytes, and the two '=' bring nCipher
  // down to the 1 real byte. Left in, they would trail the cipher text as extra zeros.
  for (size_t i = nText; i > 0 && text[i - 1] == '=' && nCipher > 0; --i) --nCipher;

  std::vector<unsigned char> point;
  FromHex(kPublicKeyHex, point);
  EVP_PKEY* pKey = MakeKey(point, kPrivateKeyHex);
  if (pKey == nullptr) return kContext;
  EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
  int nRet = 0;
  size_t nPlain = 0;
  std::vector<unsigned char> plain;
  if (pContext == nullptr || EVP_PKEY_decrypt_init(pContext) != 1) {
    nRet = kContext;
  } else if (EVP_PKEY_decrypt(pContext, nullptr, &nPlain, cipher.data(), nCipher) != 1) {
    nRet = kDecrypt;
  } else {
    plain.resize(nPlain);
    if (EVP_PKEY_decrypt(pContext, plain.data(), &nPlain, cipher.data(), nCipher) != 1) nRet = kDecrypt;
  }
  EVP_PKEY_CTX_free(pContext);
  EVP_PKEY_free(pKey);
  if (nRet != 0) return nRet;
  // Results of 1 or more are byte counts, so an empty plain text is reported as an error instead
  // of 0.
  if (nPlain == 0) return kDecrypt;
  if (nPlain > static_cast<size_t>(room)) return kPlainLength;
  memcpy(out, plain.data(), nPlain);
  return static_cast<int>(nPlain);
}

int ketrina_test_mode(void) { return g_nMode; }
int ketrina_test_version(void) { return g_nVersion; }
// The pointer refers to g_strCalls itself; the next initialize or setCipherVersion may invalidate
// it, so callers copy the text first.
const char* ketrina_test_calls(void) { return g_strCalls.c_str(); }

}  // extern "C"
