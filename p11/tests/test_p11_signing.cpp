// Signing on the key with the slot's cached PIN, verification, and the PIN
// left for the SKF library of the same key.
#include <dlfcn.h>
#include <sys/stat.h>

#include <openssl/bn.h>

#include <cstring>

#include "KeyCryptoPeer.h"
#include "KeyShm.h"
#include "P11Objects.h"

namespace {

class P11Signing : public P11Objects {
 protected:
  // The raw hand-over record; empty when there is none.
  static std::string record() { return testsupport::ReadAll("/dev/shm/tuvk_marovia_shm_Slot"); }
  // The serial the key reports (the device information carries 16 characters).
  std::string keySerial() { return emulator_.state("sg0").serial().substr(0, 16); }
  static ByteArray Bytes(const std::string& text) {
    return ByteArray(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  }
  // The PIN the SKF side takes for a key; "" when it gets none.
  static std::string take(const std::string& serial) {
    UKeyPin pin;
    if (read_from_shm_Slot(pin, Bytes(serial)) != 0) return "";
    const ByteArray text = pin.pinBuffer().toByteArray();
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
  }
};

TEST_F(P11Signing, SignatureVerifiesUnderTheKeysModulusAndHandsThePinOver) {
  const CK_SLOT_ID slot = plugEnrolled();
  const CK_SESSION_HANDLE session = open(slot);
  ASSERT_EQ(login(session, kUserPin), CKR_OK);
  const CK_OBJECT_HANDLE privateKey = findByClass(session, CKO_PRIVATE_KEY);
  const CK_OBJECT_HANDLE publicKey = findByClass(session, CKO_PUBLIC_KEY);
  ASSERT_EQ(privateKey, 0xFFFFFFFF80000001u);
  ASSERT_EQ(publicKey, 0xFFFFFFFF80000000u);

  const std::string data = "pay 12.50 to 4711";
  const ByteArray digest = keypeer::digestOf(EVP_sha256(), Bytes(data));
  const testsupport::Bytes prefix = testsupport::FromHex(kSha256Prefix);
  const std::string toSign = std::string(prefix.begin(), prefix.end()) +
                             std::string(reinterpret_cast<const char*>(digest.data()), digest.length());
  std::string signature;
  ASSERT_EQ(sign(session, privateKey, CKM_RSA_PKCS, toSign, &signature), CKR_OK);
  ASSERT_EQ(signature.size(), 256u);
  std::string modulus;
  ASSERT_EQ(attribute(session, publicKey, CKA_MODULUS, &modulus), CKR_OK);
  keypeer::Pkey peer = keypeer::rsaPublicKey(Bytes(modulus));
  EXPECT_TRUE(keypeer::rsaVerify(peer.get(), EVP_sha256(), digest, Bytes(signature)));

  // Verification on the key, in one part and in several.
  CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
  std::string copy = data;
  std::string sig = signature;
  ASSERT_EQ(p11->C_VerifyInit(session, &sha256Rsa, publicKey), CKR_OK);
  EXPECT_EQ(p11->C_Verify(session, reinterpret_cast<CK_BYTE_PTR>(&copy[0]), copy.size(),
                          reinterpret_cast<CK_BYTE_PTR>(&sig[0]), sig.size()),
            CKR_OK);
  ASSERT_EQ(p11->C_VerifyInit(session, &sha256Rsa, publicKey), CKR_OK);
  EXPECT_EQ(p11->C_VerifyUpdate(session, reinterpret_cast<CK_BYTE_PTR>(&copy[0]), 5), CKR_OK);
  EXPECT_EQ(p11->C_VerifyUpdate(session, reinterpret_cast<CK_BYTE_PTR>(&copy[5]), copy.size() - 5), CKR_OK);
  EXPECT_EQ(p11->C_VerifyFinal(session, reinterpret_cast<CK_BYTE_PTR>(&sig[0]), sig.size()), CKR_OK);
  sig[200] = static_cast<char>(sig[200] ^ 0x40);
  ASSERT_EQ(p11->C_VerifyInit(session, &sha256Rsa, publicKey), CKR_OK);
  EXPECT_EQ(p11->C_Verify(session, reinterpret_cast<CK_BYTE_PTR>(&copy[0]), copy.size(),
                          reinterpret_cast<CK_BYTE_PTR>(&sig[0]), sig.size()),
            CKR_SIGNATURE_INVALID);
  EXPECT_EQ(sessionInfo(session).state, CKS_RW_USER_FUNCTIONS);

  // The record: owner-only, present, the PIN with its zero byte, the key's serial.
  struct stat mode {};
  ASSERT_EQ(stat("/dev/shm/tuvk_marovia_shm_Slot", &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
  std::string bytes = record();
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kShmSize));
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes.substr(kPinDataOffset, 9), std::string("90817263") + '\0');
  const std::string serial = keySerial();
  EXPECT_EQ(bytes.substr(kShmSerialOffset + 4, serial.size()), serial);

  // PINs of 8 and then 6 characters: nothing of the longer one stays.
  std::string oldPin = kUserPin;
  std::string newPin = "135790";
  ASSERT_EQ(p11->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(&oldPin[0]), oldPin.size(),
                          reinterpret_cast<CK_UTF8CHAR_PTR>(&newPin[0]), newPin.size()),
            CKR_OK);
  const CK_SESSION_HANDLE second = open(slot);
  ASSERT_EQ(login(second, newPin), CKR_OK);
  ASSERT_EQ(sign(second, privateKey, CKM_RSA_PKCS, toSign), CKR_OK);
  bytes = record();
  EXPECT_EQ(bytes.substr(kPinDataOffset, 9), std::string("135790") + std::string(3, '\0'));

  // Taken once, and only for the key it names.
  EXPECT_EQ(take("TUVK0000000000000"), "");
  EXPECT_EQ(take(serial), "135790");
  EXPECT_EQ(take(serial), "");
  EXPECT_EQ(record(), "");
}

TEST_F(P11Signing, RefusalsAndWhichOfThemReachTheKey) {
  const CK_SLOT_ID slot = plugEnrolled();
  const CK_SESSION_HANDLE session = open(slot);
  const CK_OBJECT_HANDLE publicKey = findByClass(session, CKO_PUBLIC_KEY);
  const CK_OBJECT_HANDLE privateKeyHandle = 0xFFFFFFFF80000001u;  // listed, though not found before login
  const std::string sha256Info = digestInfo(kSha256Prefix, 32);

  // Before any login: no PIN to sign with, and the key is not asked.
  size_t before = keyCommands();
  EXPECT_EQ(sign(session, privateKeyHandle, CKM_RSA_PKCS, sha256Info), CKR_DEVICE_ERROR);
  EXPECT_EQ(keyCommands(), before);
  ASSERT_EQ(login(session, kUserPin), CKR_OK);

  struct Case {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::string data;
    CK_RV expected;
  };
  const Case refused[] = {
      {"MD5 DigestInfo", CKM_RSA_PKCS, digestInfo(kMd5Prefix, 16), CKR_DEVICE_ERROR},
      {"SHA-512 DigestInfo", CKM_RSA_PKCS, digestInfo(kSha512Prefix, 64), CKR_DEVICE_ERROR},
      {"SHA-1 with RSA", CKM_SHA1_RSA_PKCS, "plain data", CKR_DEVICE_ERROR},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    before = keyCommands();
    EXPECT_EQ(sign(session, privateKeyHandle, c.mechanism, c.data), c.expected);
    EXPECT_EQ(keyCommands(), before);
    // The operation has ended.
    EXPECT_EQ(signAgain(session, sha256Info), CKR_OPERATION_NOT_INITIALIZED);
  }

  // No known prefix: the operation stays and may be retried.
  EXPECT_EQ(sign(session, privateKeyHandle, CKM_RSA_PKCS, "no DigestInfo here"), CKR_DATA_INVALID);
  std::string signature;
  EXPECT_EQ(signAgain(session, sha256Info, &signature), CKR_OK);
  EXPECT_EQ(signature.size(), 256u);
  // A SHA-1 DigestInfo is signed too.
  EXPECT_EQ(sign(session, privateKeyHandle, CKM_RSA_PKCS, digestInfo(kSha1Prefix, 20)), CKR_OK);

  // Length query, a buffer one byte short, multi-part under CKM_RSA_PKCS.
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(p11->C_SignInit(session, &rsa, privateKeyHandle), CKR_OK);
  std::string copy = sha256Info;
  CK_ULONG length = 0;
  EXPECT_EQ(p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(&copy[0]), copy.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(signAgain(session, sha256Info, nullptr, 255), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p11->C_SignUpdate(session, reinterpret_cast<CK_BYTE_PTR>(&copy[0]), copy.size()), CKR_GENERAL_ERROR);
  EXPECT_EQ(signAgain(session, sha256Info), CKR_OK);

  // Objects that are no RSA key, and a second operation.
  EXPECT_EQ(sign(session, 0x80000002u, CKM_RSA_PKCS, sha256Info), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(sign(session, 0x80000007u, CKM_RSA_PKCS, sha256Info), CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(sign(session, privateKeyHandle, CKM_SHA256_RSA_PKCS_PSS, sha256Info), CKR_MECHANISM_INVALID);
  ASSERT_EQ(p11->C_SignInit(session, &rsa, privateKeyHandle), CKR_OK);
  EXPECT_EQ(p11->C_VerifyInit(session, &rsa, publicKey), CKR_OPERATION_ACTIVE);

  // After logout the cache is gone.
  const CK_SESSION_HANDLE other = open(slot);
  ASSERT_EQ(p11->C_Logout(session), CKR_OK);
  before = keyCommands();
  EXPECT_EQ(sign(other, privateKeyHandle, CKM_RSA_PKCS, sha256Info), CKR_DEVICE_ERROR);
  EXPECT_EQ(keyCommands(), before);
}

// A PKCS#1 v1.5 block over t made with the key's private exponent as the
// emulator holds it, most significant byte first.
std::string RawSignature(KeyState& key, const ByteArray& t) {
  BIGNUM* n = nullptr;
  BIGNUM* d = nullptr;
  BN_hex2bn(&n, key.slotField("81", "n").c_str());
  BN_hex2bn(&d, key.slotField("81", "d").c_str());
  const int k = BN_num_bytes(n);
  std::string block = std::string("\x00\x01", 2) + std::string(k - 3 - t.length(), '\xff') + std::string(1, '\0') +
                      std::string(reinterpret_cast<const char*>(t.data()), t.length());
  BIGNUM* m = BN_bin2bn(reinterpret_cast<const unsigned char*>(block.data()), k, nullptr);
  BIGNUM* sig = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(sig, m, d, n, ctx);
  std::string out(k, '\0');
  BN_bn2binpad(sig, reinterpret_cast<unsigned char*>(&out[0]), k);
  BN_CTX_free(ctx);
  BN_free(sig);
  BN_free(m);
  BN_free(d);
  BN_free(n);
  return out;
}

TEST_F(P11Signing, RsaPkcsVerificationChecksMd5FollowedBySha1OfTheData) {
  const CK_SLOT_ID slot = plugEnrolled();
  const CK_SESSION_HANDLE session = open(slot);
  const CK_OBJECT_HANDLE publicKey = findByClass(session, CKO_PUBLIC_KEY);
  KeyState key = emulator_.state("sg0");
  const std::string data = "handshake hashes";
  ByteArray t = keypeer::digestOf(EVP_md5(), Bytes(data));
  t.append(keypeer::digestOf(EVP_sha1(), Bytes(data)));
  const std::string signature = RawSignature(key, t);
  ASSERT_EQ(signature.size(), 256u);

  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  struct Case {
    std::string data;
    CK_RV expected;
  } cases[] = {{data, CKR_OK}, {data + ".", CKR_SIGNATURE_INVALID}};
  for (Case& c : cases) {
    std::string sig = signature;
    ASSERT_EQ(p11->C_VerifyInit(session, &rsa, publicKey), CKR_OK);
    EXPECT_EQ(p11->C_Verify(session, reinterpret_cast<CK_BYTE_PTR>(&c.data[0]), c.data.size(),
                            reinterpret_cast<CK_BYTE_PTR>(&sig[0]), sig.size()),
              c.expected);
  }
}

// A PIN change through the module empties the slot's cache: the next
// signature of any session asks for a login again, and the old PIN never
// reaches the key (it would cost a try).
TEST_F(P11Signing, PinChangedHereEmptiesTheCache) {
  const CK_SLOT_ID slot = plugEnrolled();
  const CK_SESSION_HANDLE changing = open(slot);
  const CK_SESSION_HANDLE signing = open(slot);
  ASSERT_EQ(login(changing, kUserPin), CKR_OK);
  ASSERT_EQ(login(signing, kUserPin), CKR_OK);
  const CK_OBJECT_HANDLE privateKey = findByClass(signing, CKO_PRIVATE_KEY);
  const std::string sha256Info = digestInfo(kSha256Prefix, 32);
  ASSERT_EQ(sign(signing, privateKey, CKM_RSA_PKCS, sha256Info), CKR_OK);

  std::string oldPin = kUserPin;
  std::string newPin = "24681357";
  ASSERT_EQ(p11->C_SetPIN(changing, reinterpret_cast<CK_UTF8CHAR_PTR>(&oldPin[0]), oldPin.size(),
                          reinterpret_cast<CK_UTF8CHAR_PTR>(&newPin[0]), newPin.size()),
            CKR_OK);
  std::string always;
  ASSERT_EQ(attribute(signing, privateKey, CKA_ALWAYS_AUTHENTICATE, &always), CKR_OK);
  EXPECT_EQ(always, std::string(1, '\1'));  // a login is needed again
  const int triesBefore = emulator_.state("sg0").pinTries();
  const size_t before = keyCommands();
  EXPECT_EQ(sign(signing, privateKey, CKM_RSA_PKCS, sha256Info), CKR_DEVICE_ERROR);
  EXPECT_EQ(keyCommands(), before);
  EXPECT_EQ(emulator_.state("sg0").pinTries(), triesBefore);

  // A new login, with the new PIN, signs again.
  ASSERT_EQ(p11->C_Logout(signing), CKR_OK);
  ASSERT_EQ(login(signing, newPin), CKR_OK);
  EXPECT_EQ(sign(signing, privateKey, CKM_RSA_PKCS, sha256Info), CKR_OK);
}

TEST_F(P11Signing, PinChangedElsewhereEmptiesTheCache) {
  const CK_SLOT_ID slot = plugEnrolled();
  const CK_SESSION_HANDLE session = open(slot);
  ASSERT_EQ(login(session, kUserPin), CKR_OK);
  const CK_OBJECT_HANDLE privateKey = findByClass(session, CKO_PRIVATE_KEY);
  std::string always;
  ASSERT_EQ(attribute(session, privateKey, CKA_ALWAYS_AUTHENTICATE, &always), CKR_OK);
  EXPECT_EQ(always, std::string(1, '\0'));  // a PIN is cached

  // Another host (a second copy of the module) changes the PIN.
  testsupport::ScratchDir copyDir("p11-copy");
  const std::string copyPath = copyDir.file("libtuvkp11-other.so");
  testsupport::WriteAll(copyPath, testsupport::ReadAll(TUVK_P11_LIBRARY));
  void* other = dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(other, nullptr) << dlerror();
  CK_FUNCTION_LIST_PTR elsewhere = nullptr;
  auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(other, "C_GetFunctionList"));
  ASSERT_EQ(getList(&elsewhere), CKR_OK);
  CK_SLOT_ID otherSlot = 0;
  CK_ULONG count = 1;
  ASSERT_EQ(elsewhere->C_GetSlotList(CK_TRUE, &otherSlot, &count), CKR_OK);
  CK_SESSION_HANDLE otherSession = 0;
  ASSERT_EQ(elsewhere->C_OpenSession(otherSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &otherSession),
            CKR_OK);
  std::string oldPin = kUserPin;
  std::string newPin = "24681357";
  ASSERT_EQ(elsewhere->C_SetPIN(otherSession, reinterpret_cast<CK_UTF8CHAR_PTR>(&oldPin[0]), oldPin.size(),
                                reinterpret_cast<CK_UTF8CHAR_PTR>(&newPin[0]), newPin.size()),
            CKR_OK);
  elsewhere->C_CloseSession(otherSession);
  dlclose(other);

  const std::string sha256Info = digestInfo(kSha256Prefix, 32);
  EXPECT_EQ(sign(session, privateKey, CKM_RSA_PKCS, sha256Info), CKR_DEVICE_ERROR);
  ASSERT_EQ(attribute(session, privateKey, CKA_ALWAYS_AUTHENTICATE, &always), CKR_OK);
  EXPECT_EQ(always, std::string(1, '\1'));  // the cache is empty
  const size_t before = keyCommands();
  EXPECT_EQ(sign(session, privateKey, CKM_RSA_PKCS, sha256Info), CKR_DEVICE_ERROR);
  EXPECT_EQ(keyCommands(), before);
  EXPECT_EQ(record(), "");
}

}  // namespace
