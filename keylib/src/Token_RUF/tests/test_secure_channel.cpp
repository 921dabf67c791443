/*
 * Tests the encrypted channel between host and key, first as a whole and then by its parts. The
 * ChannelTest cases plug an emulated key, connect and reset it, send commands and compare results
 * with the emulator's logs, which keep the bytes on the wire apart from the commands the card
 * itself saw. Faults are planted in the emulator before the command they should hit. The
 * ChannelCryptoTest cases need no key and compare padding, session key encryption and signature
 * checking with libcrypto.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "CardCommands.h"
#include "DeviceIO.h"
#include "KeyEmulatorFixture.h"
#include "SecureChannel.h"

namespace {

using testsupport::ToHex;

// A string shorter than the prefix compares unequal and gives false, so callers need not check the
// length first.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// connected_ records whether handle_ needs a disconnect, both in TearDown and before a new
// connect. The socket path of slot "sg0" ties the handle to the emulated key.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator_.started()); }
  void TearDown() override {
    if (connected_) dev_disconnectDevice(handle_);
  }

  // Plugs a key and runs connect and reset as the card layer does.
  int connectKey(const std::string& profile) {
    // -100 marks a failure to plug the key, before any call to the device layer was made.
    if (!emulator_.plug("sg0", "7007", profile)) return -100;
    return reconnect();
  }
  int reconnect() {
    if (connected_) dev_disconnectDevice(handle_);
    DeviceDescription description(ByteArray(emulator_.socketPath("sg0", "7007").c_str()), 1, ByteArray());
    const int rc = dev_connectDevice(description, handle_);
    if (rc != 0) return rc;
    // Set before the reset, so that TearDown disconnects the handle even when the reset fails.
    connected_ = true;
    return dev_resetDevice(handle_);
  }
  // With the default of one time, a fault is used up by the first command it hits and later
  // commands are answered normally. An ASSERT in here leaves only this helper, and the test itself
  // goes on.
  void fault(KeyFault::Layer layer, const std::string& match, KeyFault::Action action,
             const std::string& value = "", int times = 1) {
    KeyFault f;
    f.layer = layer;
    f.match = match;
    f.action = action;
    f.value = value;
    f.times = times;
    ASSERT_TRUE(emulator_.fault("sg0", f)) << match;
  }

  KeyEmulator emulator_;
  DeviceHandle handle_;
  bool connected_ = false;
};

TEST_F(ChannelTest, SetUpThenOnlyWrappedCommands) {
  ASSERT_EQ(connectKey("blank"), 0);
  EXPECT_TRUE(handle_.channelOn());
  EXPECT_EQ(handle_.sessionKey.length(), 16u);
  EXPECT_EQ(handle_.pinProtectKey.length(), 128u);
  EXPECT_FALSE(handle_.pinKeyPair.isEmpty());

  ByteArray random;
  EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdGetRandom(16), random), 0x9000);
  EXPECT_EQ(random.length(), 16u);

  const std::vector<std::string> raw = emulator_.log("sg0", "raw");
  ASSERT_GE(raw.size(), 5u);
  // The set-up takes three plain commands: two that fetch 128 bytes each (80 in hex) and one that
  // sends 128 bytes, which makes 5 + 128 bytes in all. After that only wrapped commands or
  // requests for the rest of an answer may appear.
  EXPECT_EQ(raw[0], "8071000280");
  EXPECT_EQ(raw[1], "8071000180");
  EXPECT_TRUE(startsWith(raw[2], "8072000080"));
  EXPECT_EQ(raw[2].size(), 2u * (5 + 128));
  for (std::size_t i = 3; i < raw.size(); ++i)
    EXPECT_TRUE(startsWith(raw[i], "80740000") || startsWith(raw[i], "00c0")) << raw[i];
  const std::vector<std::string> inner = emulator_.log("sg0", "cmd");
  // The card saw two commands: one sent while connecting and resetting, and the random request of
  // this test, whose last byte 10 asks for 16 bytes.
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0], "80b1026200");
  EXPECT_EQ(inner[1], "0084000010");
  // Answers are logged on both sides of the channel: the card's own answer,
  // and the wrapped one that went out (cryptogram and 9000).
  const std::vector<std::string> innerAnswers = emulator_.log("sg0", "answer");
  ASSERT_EQ(innerAnswers.size(), 2u);
  EXPECT_EQ(innerAnswers[1], ToHex(random) + "9000");
  const std::vector<std::string> rawAnswers = emulator_.log("sg0", "raw-answer");
  ASSERT_EQ(rawAnswers.size(), raw.size());
  EXPECT_EQ(rawAnswers[0].size(), 2u * (128 + 2));
  EXPECT_TRUE(rawAnswers.back().size() > 4 && rawAnswers.back().substr(rawAnswers.back().size() - 4) == "9000")
      << rawAnswers.back();
  // The random bytes are in the card's own answer but must not be readable in the one on the wire.
  EXPECT_EQ(rawAnswers.back().find(ToHex(random)), std::string::npos);
}

// Compares the keys on both sides: the one held in the handle and the ones the emulator logged.
// The key stays plugged between the two connects.
TEST_F(ChannelTest, EachConnectDrawsItsOwnSessionKey) {
  ASSERT_EQ(connectKey("blank"), 0);
  const ByteArray first = handle_.sessionKey.toByteArray();
  ASSERT_EQ(reconnect(), 0);
  const ByteArray second = handle_.sessionKey.toByteArray();
  EXPECT_NE(first, second);
  const std::vector<std::string> sessions = emulator_.log("sg0", "session");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], sessions[1]);
}

TEST_F(ChannelTest, KeyWithoutGenuineSignatureIsRefused) {
  // Plugs without connecting, because the fault has to be in place before the channel is set up.
  // connectKey would do both in one go.
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  fault(KeyFault::Layer::Outer, "8071000180", KeyFault::Action::Corrupt);
  EXPECT_EQ(reconnect(), DEVIO_CHANNEL_FAILED);
  // After a bad signature the set-up must stop before its 8072 step, so the session key is not
  // sent to a key that could not prove itself.
  for (const std::string& line : emulator_.log("sg0", "raw")) EXPECT_FALSE(startsWith(line, "8072")) << line;
}

TEST_F(ChannelTest, KeyWithoutChannelExchangesPlain) {
  ASSERT_EQ(connectKey("nochannel"), 0);
  EXPECT_FALSE(handle_.channelOn());
  EXPECT_EQ(handle_.pinProtectKey.toByteArray(), ByteArray(static_cast<unsigned char>(0), 128));
  EXPECT_FALSE(handle_.pinKeyPair.isEmpty());  // pop-up PIN blocks can still be opened
  ByteArray random;
  EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdGetRandom(16), random), 0x9000);
  EXPECT_EQ(random.length(), 16u);
  EXPECT_EQ(emulator_.log("sg0", "raw").back(), "0084000010");
}

// An error status is returned as it is, and the old contents of the response must be gone. In the
// second half the data is not in the first answer, so the host fetches it with 00c0, where the
// final 10 stands for 16 bytes.
TEST_F(ChannelTest, PlainStatusWords) {
  ASSERT_EQ(connectKey("nochannel"), 0);
  ByteArray response("stale");
  fault(KeyFault::Layer::Inner, "00b0", KeyFault::Action::StatusWord, "6a82");
  EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdReadBinary(0, 16), response), 0x6A82);
  EXPECT_TRUE(response.isEmpty());

  fault(KeyFault::Layer::Inner, "0084", KeyFault::Action::GetResponse);
  EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdGetRandom(16), response), 0x9000);
  EXPECT_EQ(response.length(), 16u);
  EXPECT_EQ(emulator_.log("sg0", "raw").back(), "00c0000010");
}

// All rows share one connection, so each also shows that the channel still works after the failure
// before it. Padding bytes 00 and 09 lie just outside the range 1 to 8 of an 8-byte block. A
// status word is passed on whether it comes from inside or outside the wrapping, while broken
// answers give -1.
TEST_F(ChannelTest, WrappedAnswersTable) {
  ASSERT_EQ(connectKey("blank"), 0);
  struct Case {
    const char* name;
    KeyFault::Layer layer;
    const char* match;
    KeyFault::Action action;
    const char* value;
    int result;
  };
  const Case cases[] = {
      {"padding byte 00", KeyFault::Layer::Wrap, "0084", KeyFault::Action::BadPadding, "00", -1},
      {"padding byte 09", KeyFault::Layer::Wrap, "0084", KeyFault::Action::BadPadding, "09", -1},
      {"inner status word", KeyFault::Layer::Inner, "0084", KeyFault::Action::StatusWord, "6a86", 0x6A86},
      {"outer status word", KeyFault::Layer::Outer, "8074", KeyFault::Action::StatusWord, "6982", 0x6982},
      {"too short", KeyFault::Layer::Outer, "8074", KeyFault::Action::Short, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault(c.layer, c.match, c.action, c.value);
    ByteArray response;
    EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdGetRandom(16), response), c.result);
  }
}

// The fetch command travels in plain form, but what it brings is still wrapped: the 16 random
// bytes come out only after the whole answer has been collected and opened.
TEST_F(ChannelTest, GetResponseGoesOutUnwrapped) {
  ASSERT_EQ(connectKey("blank"), 0);
  fault(KeyFault::Layer::Wrap, "0084", KeyFault::Action::GetResponse);
  ByteArray response;
  EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdGetRandom(16), response), 0x9000);
  EXPECT_EQ(response.length(), 16u);
  const std::string last = emulator_.log("sg0", "raw").back();
  EXPECT_TRUE(startsWith(last, "00c00000")) << last;
}

TEST_F(ChannelTest, EndlessContinuationsAreCut) {
  ASSERT_EQ(connectKey("nochannel"), 0);
  fault(KeyFault::Layer::Inner, "0084", KeyFault::Action::GetResponse);
  // 6110 says that 16 more bytes are waiting, so each fetch leads to another. The fault lasts for
  // 1000 answers, and the loop has to end by the host's own limit before it runs out.
  fault(KeyFault::Layer::Outer, "00c0", KeyFault::Action::StatusWord, "6110", 1000);
  ByteArray response;
  EXPECT_EQ(dev_sendCommand(handle_, cardcmd::cmdGetRandom(16), response), -1);
  int continuations = 0;
  // startsWith adds 1 for each fetch command and 0 for other lines.
  for (const std::string& line : emulator_.log("sg0", "raw")) continuations += startsWith(line, "00c0");
  EXPECT_EQ(continuations, kMaxGetResponse);
}

// ---- the channel's cryptography against libcrypto ----------------------------

ByteArray desEdeEcbDecrypt(const ByteArray& key16, const ByteArray& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ByteArray out(static_cast<unsigned char>(0), data.length() + 8);
  int n = 0, m = 0;
  EVP_DecryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key16.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.length()));
  EVP_DecryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  return out.left(static_cast<unsigned>(n + m));
}

TEST(ChannelCryptoTest, CryptogramPaddingAndLengthTable) {
  ByteArray key("0123456789abcdef");
  struct Case {
    unsigned length;
    unsigned cryptogram;
    unsigned char pad;
    std::string lc;
  };
  // Padding goes up to the next multiple of 8 and is never empty: 13 becomes 16 with three bytes
  // 03, and 16 becomes 24 with eight bytes 08. The length field is one byte up to f8, which is
  // 248. 264 does not fit into a byte and takes the extended form, 00 followed by 0108.
  const Case cases[] = {{13, 16, 0x03, "10"}, {16, 24, 0x08, "18"}, {247, 248, 0x01, "f8"}, {256, 264, 0x08, "000108"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const ByteArray plain(static_cast<unsigned char>(0xA5), c.length);
    ByteArray cryptogram;
    ASSERT_EQ(ChannelEncrypt(plain, cryptogram, key), static_cast<int>(c.cryptogram));
    const ByteArray opened = desEdeEcbDecrypt(key, cryptogram);
    ASSERT_EQ(opened.length(), c.cryptogram);
    EXPECT_EQ(opened.left(c.length), plain);
    EXPECT_EQ(opened.sub(c.length), ByteArray(c.pad, c.cryptogram - c.length));
    // The length field starts behind the four header bytes. Two hex digits make a byte, so one or
    // three bytes are compared, depending on the row.
    EXPECT_EQ(ToHex(cardcmd::cmdChannelWrap(cryptogram).sub(4, static_cast<unsigned>(c.lc.size() / 2))), c.lc);
    ByteArray back(cryptogram);
    // Decrypts in place: back shrinks to the plain bytes and the return value is their number. A
    // length that is not a multiple of 8, like the 12 below, gives 0.
    EXPECT_EQ(ChannelDecrypt(back, static_cast<int>(back.length()), key), static_cast<int>(c.length));
    EXPECT_EQ(back, plain);
  }
  ByteArray wrongLength(static_cast<unsigned char>(1), 12);
  EXPECT_EQ(ChannelDecrypt(wrongLength, 12, key), 0);
}

// The last byte tells how many bytes to check, and all of them must hold that value. 0505050505
// after three data bytes passes, a whole block of 08 passes, and 0302 fails because the byte
// before the final 02 is not 02. 00 and 09 are out of range.
TEST(ChannelCryptoTest, PaddingCheckTable) {
  struct Case {
    std::string hexBytes;
    bool valid;
  };
  for (const Case& c : {Case{"4142430505050505", true}, Case{"4142434445464700", false},
                        Case{"4142434445464709", false}, Case{"0808080808080808", true},
                        Case{"4142434445460202", true}, Case{"4142434445460302", false}}) {
    EXPECT_EQ(IsPaddingValid(ByteArray(c.hexBytes.c_str()).stringToByte(), 8), c.valid) << c.hexBytes;
  }
}

TEST(ChannelCryptoTest, SessionKeyBlockOpensWithLibcrypto) {
  EVP_PKEY* pkey = EVP_RSA_gen(1024);
  ASSERT_NE(pkey, nullptr);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
  unsigned char modulus[128];
  // The modulus is passed with the least significant byte first, filled up to 128 bytes. Only the
  // modulus is handed over, so pubKeyEncrypt_new has to use the same public exponent as
  // EVP_RSA_gen or the decryption below would not match.
  ASSERT_EQ(BN_bn2lebinpad(n, modulus, 128), 128);
  BN_free(n);

  const ByteArray sessionKey("ABCDEFGHIJKLMNOP");
  ByteArray encrypted;
  ASSERT_EQ(pubKeyEncrypt_new(sessionKey, ByteArray(modulus, 128), encrypted), 1);
  ASSERT_EQ(encrypted.length(), 128u);

  ByteArray bigEndian(encrypted);
  // libcrypto expects the most significant byte first, the opposite of what pubKeyEncrypt_new
  // delivers.
  bigEndian.reverse();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  // Without padding handling libcrypto returns the full 128-byte block, so the layout itself can
  // be compared: 2 + 109 + 1 + 16 = 128.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  unsigned char plain[128];
  size_t plainLength = sizeof plain;
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain, &plainLength, bigEndian.data(), bigEndian.length()), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  ASSERT_EQ(plainLength, 128u);
  // Most significant byte first: 00 02, 109 x 80, 00, the key bytes reversed.
  ByteArray expected;
  expected.append(static_cast<unsigned char>(0x00));
  expected.append(static_cast<unsigned char>(0x02));
  expected.append(ByteArray(static_cast<unsigned char>(0x80), 109));
  expected.append(static_cast<unsigned char>(0x00));
  ByteArray reversedKey(sessionKey);
  expected.append(reversedKey.reverse());
  EXPECT_EQ(ByteArray(plain, 128), expected);
}

TEST(ChannelCryptoTest, MakerSignatureCheckAgainstLibcrypto) {
  const char* source = std::getenv("TUVK_SOURCE_DIR");
  const std::string pem = std::string(source ? source : TUVK_SOURCE_DIR_FALLBACK) + "/platform/keyemu/maker_key.pem";
  FILE* f = std::fopen(pem.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* maker = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(maker, nullptr);
  const ByteArray data(static_cast<unsigned char>(0x3C), 128);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char signature[128];
  size_t signatureLength = sizeof signature;
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, maker), 1);
  ASSERT_EQ(EVP_DigestSign(md, signature, &signatureLength, data.data(), data.length()), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(maker);

  // This must be the public half of the key in the PEM file. If only one of the two is replaced,
  // the first check fails.
  const ByteArray key = makerVerificationKey();
  ASSERT_EQ(key.length(), 128u);
  EXPECT_EQ(VerifySignature_new(data.data(), 128, signature, 128, key.data(), 128), 1);
  signature[5] ^= 0x40;
  EXPECT_EQ(VerifySignature_new(data.data(), 128, signature, 128, key.data(), 128), 0);
  // The same XOR a second time restores the signature. The checks after it then fail only for
  // their own reason, one changed data bit (3C to 3D) or a signature length of 127.
  signature[5] ^= 0x40;
  ByteArray other(data);
  other.setAt(0, 0x3D);
  EXPECT_EQ(VerifySignature_new(other.data(), 128, signature, 128, key.data(), 128), 0);
  EXPECT_EQ(VerifySignature_new(data.data(), 128, signature, 127, key.data(), 128), 0);
}

}  // namespace
