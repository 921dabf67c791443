// Signatures and SM2 encryption with a bank key's own containers, through the
// loaded library; the openssl program checks every signature and opens the
// ciphertext with the emulator's copy of the private key.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SkfSigningFixture.h"

namespace {

using namespace skfsigning;

// Each test plugs in an emulated key, signs or encrypts through the library's entry points, and
// judges the call by its return code, the length it reports and the bytes it left in the buffer.
// Output that should be valid then goes to an independent check, and output that should be refused
// is compared with the filler put there beforehand. Signatures that are meant to succeed without a
// dialog need a verified user PIN first, so the tests renew it before such calls.
constexpr ULONG kOk = SAR_OK;

// DigestInfo prefixes as RFC 8017 lists them.
std::string prefix(const char* hex) {
  const testsupport::Bytes bytes = testsupport::FromHex(hex);
  // The iterator pair keeps zero bytes, which these prefixes contain; building the string from a C
  // string would cut it at the first one.
  return std::string(bytes.begin(), bytes.end());
}
// 19 bytes, so with a 32-byte digest the DigestInfo is 51 bytes long; the SHA-1 prefix below has
// 15, which gives 15 + 20 = 35. The table's 51-byte and 35-byte rows rest on these sums.
const std::string kSha256Prefix = prefix("3031300d060960864801650304020105000420");
const std::string kSha1Prefix = prefix("3021300906052b0e03021a05000414");

std::string digestOf(const EVP_MD* md, const std::string& message) {
  // The qualification picks the helper that works on ByteArray rather than this function of the
  // same name. The size is passed explicitly, so a message may hold zero bytes.
  const ByteArray digest = keypeer::digestOf(md, ByteArray(reinterpret_cast<const unsigned char*>(message.data()),
                                                           static_cast<unsigned>(message.size())));
  return asText(digest.data(), digest.length());
}

// Length alone does not decide what is accepted: 51 bytes pass with the SHA-256 prefix and are
// refused without it, while 33 bytes fit no form at all.
TEST_F(SkfSigning, RsaOverDigestsTable) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  const std::string publicPem = rsaPublicPem(key);
  const std::string message = "pay 1500.00 to 0012";
  const std::string sha256Info = kSha256Prefix + digestOf(EVP_sha256(), message);
  const std::string sha1Info = kSha1Prefix + digestOf(EVP_sha1(), message);
  struct Case {
    const char* what;
    std::string data;
    const char* digest;  // openssl's name; null: refused
  };
  const Case cases[] = {
      {"SHA-256 DigestInfo", sha256Info, "sha256"},
      {"bare SHA-256", digestOf(EVP_sha256(), message), "sha256"},
      {"SHA-1 DigestInfo, 35 bytes", sha1Info, "sha1"},
      {"bare SHA-512", digestOf(EVP_sha512(), message), "sha512"},
      {"33 bytes", std::string(33, '\x11'), nullptr},
      {"51 bytes, not a SHA-256 prefix", std::string(51, '\x30'), nullptr},
  };
  for (const Case& c : cases) {
    // Verified again in every round because on an ordinary key a signature uses up the verified
    // PIN, and no pop-up is running here to supply another.
    ASSERT_EQ(verifyUserPin(key), kOk);
    // The table is const and the call takes a mutable pointer, so each round signs a copy.
    std::string data = c.data;
    // The filler makes a write visible: a refused call must leave all 256 bytes at 0x5A.
    std::vector<BYTE> signature(256, 0x5A);
    ULONG length = 256;
    const ULONG rc = rsaSign(key.rsa, reinterpret_cast<BYTE*>(&data[0]), static_cast<ULONG>(data.size()),
                             signature.data(), &length);
    if (c.digest == nullptr) {
      EXPECT_EQ(rc, static_cast<ULONG>(SAR_INVALIDPARAMERR)) << c.what;
      EXPECT_EQ(std::count(signature.begin(), signature.end(), 0x5A), 256) << c.what;
      continue;
    }
    ASSERT_EQ(rc, kOk) << c.what;
    EXPECT_EQ(length, 256u);
    // The check is given the message rather than the digest, so a signature over the wrong hash
    // cannot pass by agreeing with its own input.
    EXPECT_TRUE(rsaVerifies(publicPem, c.digest, message, asText(signature.data(), length))) << c.what;
  }
}

TEST_F(SkfSigning, RsaVerificationWithTheExportedKey) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  std::string message = "pay 1500.00 to 0012";
  std::string data = kSha256Prefix + digestOf(EVP_sha256(), message);
  ASSERT_EQ(verifyUserPin(key), kOk);
  std::vector<BYTE> signature(256);
  ULONG length = 256;
  ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&data[0]), static_cast<ULONG>(data.size()), signature.data(),
                    &length),
            kOk);
  RSAPUBLICKEYBLOB blob;
  // Goes in as the capacity of the blob, which the export may fill.
  ULONG blobLength = sizeof blob;
  ASSERT_EQ(SKF_BIND(*skf_, SKF_ExportPublicKey)(key.rsa, TRUE, reinterpret_cast<BYTE*>(&blob), &blobLength), kOk);
  auto rsaVerify = SKF_BIND(*skf_, SKF_RSAVerify);
  // Signing took a prepared DigestInfo, but verification takes the message itself and has to
  // arrive at the same hash.
  EXPECT_EQ(rsaVerify(key.device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      signature.data(), length),
            kOk);
  // Flipping the lowest bit turns 'p' into 'q'; the unchanged signature must now fail.
  message[0] ^= 1;
  EXPECT_EQ(rsaVerify(key.device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      signature.data(), length),
            static_cast<ULONG>(SAR_FAIL));
}

TEST_F(SkfSigning, RsaLengthQueryAndShortBuffer) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  std::string digest(32, '\x42');
  // Set before the first call, so that both sentSince checks below cover everything sent to the
  // key in this test.
  markCommands("sg1");
  // Starts at zero, so the 256 expected below can only come from the query.
  ULONG length = 0;
  // No pop-up runs: a PIN asked for would fail the call.
  ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, nullptr, &length), kOk);
  EXPECT_EQ(length, 256u);
  EXPECT_FALSE(sentSince("sg1", "802000"));  // no PIN went to the key
  std::vector<BYTE> signature(256, 0x5A);
  // One byte short of the signature, the tightest case that must be refused; the call then
  // replaces it with the needed 256.
  length = 255;
  EXPECT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, signature.data(), &length),
            static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(std::count(signature.begin(), signature.end(), 0x5A), 256);
  EXPECT_FALSE(sentSince("sg1", "802a9e9a"));  // nothing was signed
}

// The key's RSA answer is the signature whatever its length, turned into
// big-endian order; only one longer than the caller's buffer is refused
// (its length told, the buffer untouched), and an empty one is none.
TEST_F(SkfSigning, RsaAnswersOfAnotherLength) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  struct Case {
    const char* what;
    size_t answerLength;
    ULONG buffer;
    ULONG rc;
    ULONG lengthAfter;
  };
  const Case cases[] = {
      {"255 bytes", 255, 256, SAR_OK, 255},
      {"257 bytes into 300", 257, 300, SAR_OK, 257},
      {"257 bytes into 256", 257, 256, SAR_BUFFER_TOO_SMALL, 257},
      {"no bytes", 0, 256, SAR_FAIL, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(verifyUserPin(key), kOk);
    testsupport::Bytes answer(c.answerLength);
    // The values run 1, 8, 15 and so on modulo 256, so neighbouring bytes differ and an answer
    // copied without being reversed would not match.
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<unsigned char>(i * 7 + 1);
    KeyFault fault;
    fault.match = "802a9e9a";  // the signature
    fault.action = KeyFault::Action::Answer;
    // The answer bytes are followed by the success status, so the row with no bytes is a
    // successful command with an empty body, not a failed one.
    fault.value = testsupport::ToHex(answer) + "9000";
    ASSERT_TRUE(emulator_.fault("sg1", fault));
    std::string digest(32, '\x42');
    std::vector<BYTE> signature(c.buffer, 0x5A);
    ULONG length = c.buffer;
    EXPECT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, signature.data(), &length), c.rc);
    EXPECT_EQ(length, c.lengthAfter);
    // Comparing the whole buffer also covers the space behind a short answer: 255 bytes into 256
    // leave the last byte at 0x5A, and 257 into 300 leave the last 43. In the refused rows nothing
    // may change.
    std::vector<BYTE> expected(c.buffer, 0x5A);
    if (c.rc == kOk) std::reverse_copy(answer.begin(), answer.end(), expected.begin());
    EXPECT_EQ(signature, expected);
  }
}

TEST_F(SkfSigning, RsaOverMessagesTable) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  const std::string publicPem = rsaPublicPem(key);
  std::string message = "pay 20.00 to 0013";
  struct Case {
    ULONG algId;
    const char* digest;  // null: refused
    bool asks;           // MD5 takes its PIN from the PKCS#11 module's hand-over, else from the user
  };
  // SHA-256 is refused here as an algorithm for whole messages, although rsaSign accepts a SHA-256
  // digest.
  const Case cases[] = {
      {SGD_SHA1, "sha1", false}, {SGD_SHA384, "sha384", false}, {SGD_MD5, "md5", true}, {SGD_SHA256, nullptr, false}};
  for (const Case& c : cases) {
    // Done for the MD5 row too, which shows that MD5 asks even though a verified PIN is available.
    ASSERT_EQ(verifyUserPin(key), kOk);
    std::vector<BYTE> signature(256, 0x5A);
    ULONG length = 256;
    std::unique_ptr<PopupDouble> popup;
    // The double has to exist before the signature starts, since the call blocks on its answer.
    // The other rows run without one, so an unexpected question makes them fail.
    if (c.asks) popup = std::make_unique<PopupDouble>(kAskPin, false);
    const ULONG rc = rsaSignEx(key.rsa, c.algId, reinterpret_cast<BYTE*>(&message[0]),
                               static_cast<ULONG>(message.size()), signature.data(), &length);
    if (popup) {
      EXPECT_EQ(popup->finish(), 0);
      // Exactly one request, so the user was asked once and no other window was shown.
      EXPECT_EQ(popup->summary(), std::vector<std::string>{"q"});
    }
    if (c.digest == nullptr) {
      EXPECT_EQ(rc, static_cast<ULONG>(SAR_INVALIDPARAMERR)) << c.algId;
      continue;
    }
    ASSERT_EQ(rc, kOk) << c.algId;
    EXPECT_TRUE(rsaVerifies(publicPem, c.digest, message, asText(signature.data(), length))) << c.algId;
  }
}

TEST_F(SkfSigning, Sm2OverTheMessage) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.sm2, nullptr);
  const std::string publicPem = sm2Pem(key);
  std::string message = "pay 20.00 to 0013, reference 7781";
  ASSERT_EQ(verifyUserPin(key), kOk);
  ECCSIGNATUREBLOB signature;
  // With the struct filled beforehand, the zeros found in the upper half of r must have been
  // written by the library.
  std::memset(&signature, 0x5A, sizeof signature);
  ASSERT_EQ(eccSign(key.sm2, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()), &signature),
            kOk);
  EXPECT_EQ(std::count(signature.r, signature.r + 32, 0), 32);  // right-aligned in its field
  EXPECT_TRUE(sm2Verifies(publicPem, message, signature));
  // The library's own check agrees, with the key the container exports.
  ECCPUBLICKEYBLOB blob;
  ULONG blobLength = sizeof blob;
  ASSERT_EQ(SKF_BIND(*skf_, SKF_ExportPublicKey)(key.sm2, TRUE, reinterpret_cast<BYTE*>(&blob), &blobLength), kOk);
  auto eccVerify = SKF_BIND(*skf_, SKF_ECCVerify);
  EXPECT_EQ(eccVerify(key.device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      &signature),
            kOk);
  message[0] ^= 1;
  EXPECT_EQ(eccVerify(key.device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      &signature),
            static_cast<ULONG>(SAR_FAIL));
  // Undoes the flip, so the refusals below are not caused by a changed message.
  message[0] ^= 1;

  // SM3 only for the forms that name a hash; each container its own algorithm.
  EXPECT_EQ(eccSignEx(key.sm2, 2, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      &signature),
            static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // The key type of the container must fit the call: an SM2 signature with the RSA container fails
  // here, and an RSA signature with the SM2 container fails below.
  EXPECT_EQ(eccSign(key.rsa, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()), &signature),
            static_cast<ULONG>(SAR_FAIL));
  std::string digest(32, '\x42');
  ULONG length = 256;
  std::vector<BYTE> rsaSignature(256);
  EXPECT_EQ(rsaSign(key.sm2, reinterpret_cast<BYTE*>(&digest[0]), 32, rsaSignature.data(), &length),
            static_cast<ULONG>(SAR_FAIL));
}

TEST_F(SkfSigning, Sm2EncryptionOpensWithOpenssl) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.sm2, nullptr);
  std::string plain = "session key material, 40 bytes long....";
  // The ciphertext is the variable tail of the struct, so the buffer is sized from where that tail
  // begins, plus the text and 16 guard bytes.
  const size_t head = offsetof(ECCCIPHERBLOB, Cipher);
  std::vector<BYTE> blob(head + plain.size() + 16, 0xA5);
  auto* cipher = reinterpret_cast<PECCCIPHERBLOB>(blob.data());
  ASSERT_EQ(eccPubEncrypt(key.sm2, reinterpret_cast<BYTE*>(&plain[0]), static_cast<ULONG>(plain.size()), cipher),
            kOk);
  // SM2 ciphertext proper is as long as the plain text; the point and the hash travel in their own
  // fields and are not counted.
  EXPECT_EQ(cipher->CipherLen, plain.size());
  // Nothing written past the ciphertext.
  EXPECT_EQ(std::count(blob.begin() + static_cast<long>(head + plain.size()), blob.end(), 0xA5), 16);
  // x1 || y1 || C3 || C2 in OpenSSL's DER form.
  ByteArray keyForm(cipher->XCoordinate + 32, 32);
  // Each coordinate sits right-aligned in its field, so the 32 bytes that matter start at offset
  // 32.
  keyForm.append(cipher->YCoordinate + 32, 32);
  keyForm.append(cipher->HASH, 32);
  keyForm.append(cipher->Cipher, cipher->CipherLen);
  const ByteArray der = keypeer::toDer(keyForm);
  const std::string cipherFile = write("cipher.der", asText(der.data(), der.length()));
  std::string opened;
  // Decrypting with the private key proves the point, hash and ciphertext belong together, which
  // checking the lengths could not.
  ASSERT_EQ(testsupport::RunProgram({"openssl", "pkeyutl", "-decrypt", "-inkey", sm2Pem(key, true), "-in", cipherFile},
                                    "", &opened),
            0);
  EXPECT_EQ(opened, plain);
  // Empty plain text is refused as a bad parameter rather than encrypted to an empty ciphertext.
  EXPECT_EQ(eccPubEncrypt(key.sm2, reinterpret_cast<BYTE*>(&plain[0]), 0, cipher),
            static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

}  // namespace
