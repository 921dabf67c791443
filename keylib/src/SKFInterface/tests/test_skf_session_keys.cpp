// Session keys, symmetric encryption and MAC through the loaded library, on
// emulated keys; OpenSSL (libcrypto and the openssl program) as the peer.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

#include "Hex.h"
#include "KeyCryptoPeer.h"
#include "SkfKeyFixture.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::ToHex;

// Drives the session-key calls of the library and checks their results against OpenSSL and against
// the emulated key's command log. A test first calls open(), which connects the key, opens its
// application and notes its serial; container() then builds names from that serial. Exports are
// proved by decrypting the result with a private key made here and comparing it with the random
// bytes the card handed out. The device holds one session key at a time, so a newer key makes the
// older handle unknown, and several tests rely on that order.
constexpr ULONG kOk = SAR_OK;
const char kUserPin[] = "90817263";
const char kSm4KeyHex[] = "0123456789abcdeffedcba9876543210";
// XCoordinate, YCoordinate, HASH and CipherLen of an ECCCIPHERBLOB.
constexpr size_t kCipherHead = 164;

// A key pair made by libcrypto for the test, and its private key as PEM for
// the openssl program.
struct TestKey {
  keypeer::Pkey key;
  std::string pemPath;
};

// Makes the pair in memory and also writes the private half to a file, because the blob helpers
// read the key object while the openssl program reads the PEM.
TestKey makeKey(const testsupport::ScratchDir& scratch, const char* type, const std::string& file) {
  // The RSA size is a variadic argument that OpenSSL reads as size_t; a plain int would have the
  // wrong type there.
  EVP_PKEY* key = std::string(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                             : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  TestKey out{keypeer::Pkey(key), scratch.path() + "/" + file};
  FILE* pem = std::fopen(out.pemPath.c_str(), "w");
  PEM_write_PrivateKey(pem, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(pem);
  return out;
}

// Returns a key number as big-endian bytes, padded with zeros in front up to the width. An
// exponent of 65537 with width 4 becomes 00 01 00 01. OpenSSL allocates the number because the
// pointer starts as null, so it must be freed here.
Bytes bnBytes(EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* value = nullptr;
  EVP_PKEY_get_bn_param(key, name, &value);
  Bytes out(width);
  BN_bn2binpad(value, out.data(), static_cast<int>(width));
  BN_free(value);
  return out;
}

// The RSA blob with its modulus right-aligned in the field, as key
// generation writes it.
RSAPUBLICKEYBLOB rsaBlob(EVP_PKEY* key) {
  RSAPUBLICKEYBLOB blob = {};
  blob.AlgID = SGD_RSA;
  blob.BitLen = 2048;
  // A 2048-bit modulus is 2048 / 8 = 256 bytes, so the copy can start at the first byte of the
  // field.
  const Bytes n = bnBytes(key, "n", 256);
  std::memcpy(blob.Modulus, n.data(), n.size());
  const Bytes e = bnBytes(key, "e", 4);
  std::memcpy(blob.PublicExponent, e.data(), e.size());
  return blob;
}

// The public point arrives uncompressed as one form byte, 32 bytes of X and 32 of Y, hence the
// offsets 1 and 33. Each coordinate goes 32 bytes into its field, and the zeroed blob supplies the
// leading zeros.
ECCPUBLICKEYBLOB sm2Blob(EVP_PKEY* key) {
  ECCPUBLICKEYBLOB blob = {};
  blob.BitLen = 256;
  unsigned char point[65];
  size_t length = 0;
  EVP_PKEY_get_octet_string_param(key, "pub", point, sizeof point, &length);
  std::memcpy(blob.XCoordinate + 32, point + 1, 32);
  std::memcpy(blob.YCoordinate + 32, point + 33, 32);
  return blob;
}

// The openssl program's decryption of a ciphertext file with a PEM key.
std::string opensslDecrypt(const testsupport::ScratchDir& scratch, const std::string& keyPem, const Bytes& cipher) {
  const std::string in = scratch.path() + "/cipher.bin";
  testsupport::WriteAll(in, cipher);
  std::string plain;
  if (testsupport::RunProgram({"openssl", "pkeyutl", "-decrypt", "-inkey", keyPem, "-in", in}, "", &plain) != 0) {
    // This text is not hexadecimal, so it can't equal an expected plaintext and the comparison
    // fails with a readable reason.
    return "<failed>";
  }
  return ToHex(plain);
}

// Binds the exports once per test and keeps the handles that open() obtains. The other helpers
// depend on it: container() needs the application handle and the serial.
class SkfSessionKeys : public SkfKeys {
 protected:
  void SetUp() override {
    SkfKeys::SetUp();
    setSymmKey = SKF_BIND(*skf_, SKF_SetSymmKey);
    encrypt = SKF_BIND(*skf_, SKF_Encrypt);
    decrypt = SKF_BIND(*skf_, SKF_Decrypt);
    encryptInit = SKF_BIND(*skf_, SKF_EncryptInit);
    encryptFinal = SKF_BIND(*skf_, SKF_EncryptFinal);
    macInit = SKF_BIND(*skf_, SKF_MacInit);
    rsaExport = SKF_BIND(*skf_, SKF_RSAExportSessionKey);
    eccExport = SKF_BIND(*skf_, SKF_ECCExportSessionKey);
    importSessionKey = SKF_BIND(*skf_, SKF_ImportSessionKey);
    agreementData = SKF_BIND(*skf_, SKF_GenerateAgreementDataWithECC);
    agreementKey = SKF_BIND(*skf_, SKF_GenerateKeyWithECC);
  }

  // Plugs a key of the profile, connects it and opens the application.
  void open(const std::string& profile) {
    // The results go into members because ASSERT macros only work in functions that return void.
    device_ = plugAndConnect("sk1", profile);
    ASSERT_NE(device_, nullptr);
    application_ = openApp(device_);
    ASSERT_NE(application_, nullptr);
    serial_ = serialOf("sk1");
  }
  // Opens the container named by the serial and a suffix such as "_SM2". It returns a value, so a
  // failure is recorded with EXPECT and the caller sees a null handle if none was written.
  HCONTAINER container(const std::string& suffix) {
    std::string name = serial_ + suffix;
    HCONTAINER handle = nullptr;
    EXPECT_EQ(openContainer(application_, &name[0], &handle), kOk) << name;
    return handle;
  }
  // The card's answers to the random-number command since the log was
  // cleared, status word removed.
  std::vector<std::string> randomAnswers() {
    const std::vector<std::string> commands = emulator_.log("sk1", "cmd");
    const std::vector<std::string> answers = emulator_.log("sk1", "answer");
    std::vector<std::string> out;
    // Commands and answers are paired by position in the two logs, and the shorter one bounds the
    // loop.
    for (size_t i = 0; i < commands.size() && i < answers.size(); ++i) {
      // Commands starting with 0084 ask for random bytes. The last four hex digits are the
      // two-byte status word: an answer with 16 random bytes has 36 digits, of which 32 are kept.
      if (commands[i].compare(0, 4, "0084") == 0) out.push_back(answers[i].substr(0, answers[i].size() - 4));
    }
    return out;
  }

  DEVHANDLE device_ = nullptr;
  HAPPLICATION application_ = nullptr;
  std::string serial_;
  decltype(&SKF_SetSymmKey) setSymmKey = nullptr;
  decltype(&SKF_Encrypt) encrypt = nullptr;
  decltype(&SKF_Decrypt) decrypt = nullptr;
  decltype(&SKF_EncryptInit) encryptInit = nullptr;
  decltype(&SKF_EncryptFinal) encryptFinal = nullptr;
  decltype(&SKF_MacInit) macInit = nullptr;
  decltype(&SKF_RSAExportSessionKey) rsaExport = nullptr;
  decltype(&SKF_ECCExportSessionKey) eccExport = nullptr;
  decltype(&SKF_ImportSessionKey) importSessionKey = nullptr;
  decltype(&SKF_GenerateAgreementDataWithECC) agreementData = nullptr;
  decltype(&SKF_GenerateKeyWithECC) agreementKey = nullptr;
};

TEST_F(SkfSessionKeys, SoftwareSm4EcbServesOneCall) {
  open("blank");
  Bytes key = FromHex(kSm4KeyHex);
  Bytes plain(32);
  // The bytes count down from F0, so the first block starts with F0 and the second with E0. With
  // ECB two equal blocks would encrypt alike and hide a mix-up.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(0xF0 - i);
  const Bytes expected = testsupport::OpensslSm4EncryptBlocks(plain, kSm4KeyHex);
  ASSERT_EQ(expected.size(), 32u);

  HANDLE handle = nullptr;
  ASSERT_EQ(setSymmKey(device_, key.data(), SGD_SM4_ECB, &handle), kOk);
  Bytes out(32, 0);
  ULONG length = 0;
  // A size question, a partial block and a short buffer keep the key.
  EXPECT_EQ(encrypt(handle, plain.data(), 32, nullptr, &length), kOk);
  EXPECT_EQ(length, 32u);
  length = 32;
  // 31 bytes is one short of two blocks, while the output size is right, so only the input length
  // can cause the refusal.
  EXPECT_EQ(encrypt(handle, plain.data(), 31, out.data(), &length), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  length = 16;
  EXPECT_EQ(encrypt(handle, plain.data(), 32, out.data(), &length), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, 32u);
  // The refused calls must not have left partial ciphertext in the buffer.
  EXPECT_EQ(out, Bytes(32, 0));
  // No reset is needed before this call, because the short-buffer refusal has just stored the
  // required 32 in length.
  ASSERT_EQ(encrypt(handle, plain.data(), 32, out.data(), &length), kOk);
  EXPECT_EQ(ToHex(out), ToHex(expected));
  // The second use of the handle leaves the software path: the device's
  // size rule (whole blocks and one more), and the device holds no key.
  EXPECT_EQ(encrypt(handle, plain.data(), 32, nullptr, &length), kOk);
  // Two blocks of input and one more: 32 + 16 = 48.
  EXPECT_EQ(length, 48u);
  // 64 bytes exceed the 48 asked for, so the failure below comes from the missing key and not from
  // the buffer.
  length = 64;
  Bytes room(64);
  EXPECT_EQ(encrypt(handle, plain.data(), 32, room.data(), &length), static_cast<ULONG>(SAR_FAIL));

  HANDLE second = nullptr;
  ASSERT_EQ(setSymmKey(device_, key.data(), SGD_SM4_ECB, &second), kOk);
  EXPECT_NE(second, handle);
  // Setting the second key has displaced the first. The old handle is still recognised, which is
  // why the code says that the key is not found rather than that the handle is invalid.
  EXPECT_EQ(encryptInit(handle, BLOCKCIPHERPARAM{}), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));  // one slot
  Bytes back(32);
  length = 32;
  ASSERT_EQ(decrypt(second, out.data(), 32, back.data(), &length), kOk);
  EXPECT_EQ(back, plain);

  // The MAC algorithm is refused when the key is set, even though the device, the key bytes and
  // the application are in order.
  EXPECT_EQ(setSymmKey(device_, key.data(), SGD_SM4_MAC, &second), static_cast<ULONG>(SAR_FAIL));
}

// No application is open in any of the three calls. The null key and the unknown device still get
// codes of their own, so those checks come before the one for the application.
TEST_F(SkfSessionKeys, SetSymmKeyNeedsTheApplication) {
  DEVHANDLE device = plugAndConnect("sk1");
  ASSERT_NE(device, nullptr);
  Bytes key = FromHex(kSm4KeyHex);
  HANDLE handle = nullptr;
  EXPECT_EQ(setSymmKey(device, key.data(), SGD_SM4_ECB, &handle), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(setSymmKey(device, nullptr, SGD_SM4_ECB, &handle), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(setSymmKey(reinterpret_cast<DEVHANDLE>(0x80500000u), key.data(), SGD_SM4_ECB, &handle),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(SkfSessionKeys, RsaExportUnderTheTestKey) {
  open("bank");
  testsupport::ScratchDir scratch;
  const TestKey rsa = makeKey(scratch, "RSA", "rsa.pem");
  RSAPUBLICKEYBLOB blob = rsaBlob(rsa.key.get());
  HCONTAINER container = this->container("_RSA");
  ASSERT_NE(container, nullptr);

  Bytes out(256);
  // One byte less than the 256 that a 2048-bit RSA ciphertext takes.
  ULONG length = 255;
  HANDLE handle = nullptr;
  // Clearing here drops the traffic of opening the key, so that the random-number commands counted
  // later belong to the export alone.
  emulator_.clearLog();
  // A short buffer is refused before a key is drawn.
  EXPECT_EQ(rsaExport(container, SGD_SM4_ECB, &blob, out.data(), &length, &handle),
            static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, 256u);
  // An empty list shows that the size check comes first: a caller can ask again without having
  // used up a random key.
  EXPECT_TRUE(randomAnswers().empty());

  ASSERT_EQ(rsaExport(container, SGD_SM4_ECB, &blob, out.data(), &length, &handle), kOk);
  EXPECT_EQ(length, 256u);
  const std::vector<std::string> drawn = randomAnswers();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].size(), 32u);  // 16 bytes
  // The session key is the random answer itself, so decrypting the export with the private key
  // must give exactly those bytes back.
  EXPECT_EQ(opensslDecrypt(scratch, rsa.pemPath, out), drawn[0]);
  // The exported key is not kept for the cipher calls.
  EXPECT_EQ(encryptInit(handle, BLOCKCIPHERPARAM{}), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));

  // Each row departs from the accepted call in one value, either the modulus length or the
  // algorithm, so each code has one cause.
  const struct {
    ULONG algId;
    ULONG bitLen;
    ULONG result;
  } refused[] = {
      {SGD_SM4_ECB, 1536, SAR_INDATAERR},
      {SGD_SM4_MAC, 2048, SAR_FAIL},
  };
  for (const auto& c : refused) {
    RSAPUBLICKEYBLOB changed = blob;
    changed.BitLen = c.bitLen;
    // Restored in each round because the call may write to it; a stale size could otherwise cause
    // a refusal of its own.
    length = 256;
    EXPECT_EQ(rsaExport(container, c.algId, &changed, out.data(), &length, &handle), c.result) << c.bitLen;
  }
  // Not on an SM2 container.
  HCONTAINER sm2 = this->container("_SM2");
  length = 256;
  EXPECT_EQ(rsaExport(sm2, SGD_SM4_ECB, &blob, out.data(), &length, &handle), static_cast<ULONG>(SAR_FAIL));
}

TEST_F(SkfSessionKeys, EccExportUnderTheTestKey) {
  open("bank");
  testsupport::ScratchDir scratch;
  const TestKey sm2 = makeKey(scratch, "SM2", "sm2.pem");
  ECCPUBLICKEYBLOB blob = sm2Blob(sm2.key.get());
  HCONTAINER container = this->container("_SM2");
  ASSERT_NE(container, nullptr);

  // The blob ends in a variable-length cipher, so the buffer has 32 bytes more than the structure.
  // The EE filler marks what was not written: with a 16-byte cipher, offset 164 + 16 = 180 must
  // still hold EE.
  std::vector<unsigned char> room(sizeof(ECCCIPHERBLOB) + 32, 0xEE);
  ECCCIPHERBLOB* cipher = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  HANDLE first = nullptr;
  emulator_.clearLog();
  ASSERT_EQ(eccExport(container, SGD_SM4_CBC, &blob, cipher, &first), kOk);
  const std::vector<std::string> drawn = randomAnswers();
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(cipher->CipherLen, 16u);
  EXPECT_EQ(Bytes(cipher->XCoordinate, cipher->XCoordinate + 32), Bytes(32, 0));  // zeros in front
  EXPECT_EQ(room[kCipherHead + 16], 0xEE);                                        // nothing past the cipher
  // x1 || y1 || C3 || C2 in OpenSSL's DER form.
  ByteArray parts(cipher->XCoordinate + 32, 32);
  // The coordinates are the last 32 bytes of their fields, and the hash goes before the cipher.
  // Another order would give a well-formed DER text that doesn't decrypt.
  parts.append(cipher->YCoordinate + 32, 32);
  parts.append(cipher->HASH, 32);
  parts.append(cipher->Cipher, 16);
  const ByteArray der = keypeer::toDer(parts);
  EXPECT_EQ(opensslDecrypt(scratch, sm2.pemPath, Bytes(der.data(), der.data() + der.length())), drawn[0]);

  // One slot: a second export makes the first handle unknown.
  HANDLE second = nullptr;
  // This overwrites the first ciphertext in the same buffer, so it has to come after the
  // decryption above.
  ASSERT_EQ(eccExport(container, SGD_SM4_CBC, &blob, cipher, &second), kOk);
  EXPECT_NE(second, first);
  EXPECT_EQ(encryptInit(first, BLOCKCIPHERPARAM{}), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));
  EXPECT_EQ(eccExport(this->container("_RSA"), SGD_SM4_CBC, &blob, cipher, &second), static_cast<ULONG>(SAR_FAIL));
}

TEST_F(SkfSessionKeys, ImportReachesTheKeyAndFindsNoSymmetricObject) {
  open("bank");
  HCONTAINER container = this->container("_SM2");
  ASSERT_NE(container, nullptr);
  // The exchange pair of the key's SM2 container sits in slot 83.
  const Bytes point = FromHex(emulator_.state("sk1").slotField("83", "q"));
  // 64 bytes are X and Y alone, without the form byte that OpenSSL puts in front of a point.
  ASSERT_EQ(point.size(), 64u);
  const ByteArray xy(point.data(), 64);
  keypeer::Pkey peer = keypeer::sm2Key(xy);
  const ByteArray sessionKey(FromHex(kSm4KeyHex).data(), 16);
  // OpenSSL encrypts to the container's public key in DER form, and fromDer turns that into plain
  // concatenated parts: 32 + 32 + 32 + 16 = 112 bytes.
  const ByteArray ordered = keypeer::fromDer(keypeer::encryptFor(peer.get(), sessionKey));  // x1 y1 C3 C2
  ASSERT_EQ(ordered.length(), 96u + 16u);

  std::vector<unsigned char> wrapped(kCipherHead + 16, 0);
  ECCCIPHERBLOB* blob = reinterpret_cast<ECCCIPHERBLOB*>(wrapped.data());
  // The leading 32 bytes of both coordinate fields stay zero from the buffer's initial fill, the
  // same layout that the export writes.
  std::memcpy(blob->XCoordinate + 32, ordered.data(), 32);
  std::memcpy(blob->YCoordinate + 32, ordered.data() + 32, 32);
  std::memcpy(blob->HASH, ordered.data() + 64, 32);
  blob->CipherLen = 16;
  std::memcpy(blob->Cipher, ordered.data() + 96, 16);

  std::string pin = kUserPin;
  ULONG retry = 0;
  // The PIN is verified before the log is cleared, so its commands don't disturb the check that a
  // refused import sends nothing.
  ASSERT_EQ(verifyPin(application_, USER_TYPE, &pin[0], &retry), kOk);
  HANDLE handle = nullptr;
  // Too short for its CipherLen: refused before the key is asked.
  emulator_.clearLog();
  // CipherLen is 16, so the blob needs 164 + 16 = 180 bytes and is announced as 179.
  EXPECT_EQ(importSessionKey(container, SGD_SM4_ECB, wrapped.data(), kCipherHead + 15, &handle),
            static_cast<ULONG>(SAR_INDATAERR));
  EXPECT_TRUE(emulator_.log("sk1", "cmd").empty());

  // The key opens the ciphertext in its own order; no symmetric object is
  // free on this key, so no handle comes back.
  EXPECT_EQ(importSessionKey(container, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &handle),
            static_cast<ULONG>(SAR_OBJERR));
  const std::vector<std::string> commands = emulator_.log("sk1", "cmd");
  const std::vector<std::string> answers = emulator_.log("sk1", "answer");
  // The import's error code doesn't tell whether the key decrypted anything, so the log is
  // searched for the command that carries the ciphertext. Its answer must be the session key
  // followed by status 9000. The flag makes the test fail if no such command was sent, since the
  // check inside the loop would then never run.
  bool opened = false;
  for (size_t i = 0; i < commands.size() && i < answers.size(); ++i) {
    if (commands[i].find(ToHex(ordered)) != std::string::npos) {
      EXPECT_EQ(answers[i], ToHex(sessionKey) + "9000");
      opened = true;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(importSessionKey(this->container("_RSA"), SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                             &handle),
            static_cast<ULONG>(SAR_FAIL));
}

// The calls run in row order while the table is being built, and the loop only compares the stored
// codes. They share one output handle, and no row reads it.
TEST_F(SkfSessionKeys, RefusedCallsTable) {
  open("bank");
  Bytes key = FromHex(kSm4KeyHex);
  HANDLE symm = nullptr;
  ASSERT_EQ(setSymmKey(device_, key.data(), SGD_SM4_ECB, &symm), kOk);
  HCONTAINER sm2 = container("_SM2");
  HCONTAINER rsa = container("_RSA");
  ECCPUBLICKEYBLOB peer = {};
  // 33 bytes long so that the row announcing 33 stays within the array; with lengths 0 and 33
  // refused, 16 serves as the accepted one.
  BYTE id[33] = {};
  HANDLE out = nullptr;
  BLOCKCIPHERPARAM noIv = {};
  BYTE final[16];
  // One byte less than a 16-byte block, while the array behind it has room for the full block.
  ULONG fifteen = 15;
  const struct {
    const char* what;
    ULONG result;
    ULONG expected;
  } cases[] = {
      {"MAC without IV", macInit(symm, &noIv, &out), SAR_INVALIDHANDLEERR},
      {"final into 15 bytes", encryptFinal(symm, final, &fifteen), SAR_BUFFER_TOO_SMALL},
      {"agreement id of 33", agreementData(sm2, SGD_SM2_3, &peer, id, 33, &out), SAR_INVALIDPARAMERR},
      {"agreement id of 0", agreementData(sm2, SGD_SM2_3, &peer, id, 0, &out), SAR_INVALIDPARAMERR},
      {"agreement on SM2", agreementData(sm2, SGD_SM2_3, &peer, id, 16, &out), SAR_NOTSUPPORTYETERR},
      {"agreement on RSA", agreementData(rsa, SGD_SM2_3, &peer, id, 16, &out), SAR_FAIL},
      {"agreement key", agreementKey(symm, &peer, &peer, id, 16, &out), SAR_NOTSUPPORTYETERR},
      {"unknown key handle", encryptInit(reinterpret_cast<HANDLE>(0x80F10105u), noIv), SAR_INVALIDHANDLEERR},
  };
  // With the same valid id, the SM2 container is answered as not supported and the RSA container
  // as failed, so the container's kind decides between the two codes.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

}  // namespace
