// The bank key's secure objects against the emulated key: what each
// operation sends and how the key's status words become results (the status
// word kept), with statuses injected by the emulator.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AsymmObjectV5.h"
#include "AuthObjectV5.h"
#include "CardLayer.h"
#include "ConnectedKey.h"
#include "CryptoPeer.h"
#include "Hex.h"
#include "SymmObjectV5.h"
#include "TestDevice.h"

namespace {

// The PINs of a freshly plugged key; while the user PIN still has this value, isDefaultPin gives
// true.
const char kUserPin[] = "90817263";
const char kAdminPin[] = "12345678";

UKeyPin pinOf(const char* text) {
  UKeyPin pin;
  pin = text;
  return pin;
}

// Turns hex text into the bytes it names, so 3081ff gives three bytes; ByteArray("30") by contrast
// holds the two characters 3 and 0.
ByteArray bytes(const std::string& hexText) {
  const testsupport::Bytes b = testsupport::FromHex(hexText);
  return ByteArray(b.data(), static_cast<unsigned>(b.size()));
}

std::string hex(const ByteArray& b) { return testsupport::ToHex(b.data(), b.length()); }

// The tests build secure objects straight on device_, without the device class that looks up slots
// and takes the PIN. The key-pair methods have no PIN parameter, so a test that writes or uses a
// private key calls userPinVerified first.
class BankKeyObjects : public ::testing::Test {
 protected:
  void SetUp() override { plug("blank"); }

  // Switches to a new emulated key under a fresh name (sg0, sg1 and so on) and points device_ at
  // it. SetUp has already plugged a blank key, so a test on the enrolled profile calls this a
  // second time.
  void plug(const char* profile) {
    ASSERT_TRUE(emulator_.started());
    // The old key goes first: reset(new ...) alone would build the new one while the old one was
    // still there.
    key_.reset();
    key_.reset(new ConnectedKey(emulator_, "sg" + std::to_string(plugged_++), profile));
    ASSERT_TRUE(key_->ok());
    device_.attach(key_->handle());
  }

  // A key-pair slot as the device describes it from the key's answer.
  std::unique_ptr<AsymmObjectV5> keyPair(int soid, unsigned char state) {
    ByteArray answer;
    EXPECT_EQ(c_readSoidInfo(key_->handle(), static_cast<unsigned char>(soid), answer), 0x9000);
    SecureObjectInfo info;
    // A short answer leaves info at its defaults instead of being read past its end. A full one
    // gives the type in byte 0 and two 2-byte fields from bytes 1 and 3.
    if (answer.length() >= 5) {
      info.type = answer[0];
      info.fields[0] = answer.sub(1, 2);
      info.fields[1] = answer.sub(3, 2);
    }
    auto object = std::make_unique<AsymmObjectV5>(&device_, soid);
    object->setSoInfo(info);
    // The state is the caller's word, not the key's: the tests pass 1 for an idle slot and 3 for a
    // pair with a certificate.
    object->setState(state);
    return object;
  }

  bool userPinVerified() { return AuthObjectV5(&device_, 1).verifyPin(pinOf(kUserPin)) == UKEY_OK; }

  int plugged_ = 0;

  // Members are destroyed in reverse order, so key_ goes before the emulator it was opened on;
  // emulator_ must stay declared above it.
  KeyEmulator emulator_;
  std::unique_ptr<ConnectedKey> key_;
  TestDevice device_;
};

TEST_F(BankKeyObjects, PinObjectAgainstTheKey) {
  AuthObjectV5 user(&device_, 1), admin(&device_, 2);
  EXPECT_EQ(user.getType(), OBJECT_TYPE_AUTH);
  EXPECT_TRUE(user.isDefaultPin());

  UKeyError rc = user.verifyPin(pinOf("00000000"));
  EXPECT_EQ(rc.code(), UKEY_WRONG_PIN);
  EXPECT_EQ(rc.statusWord(), 0x63C5);
  rc = user.verifyPin(pinOf(kUserPin));
  EXPECT_EQ(rc.code(), UKEY_OK);
  EXPECT_EQ(rc.statusWord(), 0x9000);

  EXPECT_EQ(user.changePin(pinOf(kUserPin), pinOf("11223344")).code(), UKEY_OK);
  EXPECT_FALSE(user.isDefaultPin());
  // The key answers a wrong old PIN with 63Cn, which a change does not map:
  // the status word still carries the tries left.
  rc = user.changePin(pinOf(kUserPin), pinOf("55667788"));
  EXPECT_EQ(rc.code(), UKEY_FAIL);
  // The count is at five again although a wrong PIN was given before: the accepted PINs in between
  // restored it.
  EXPECT_EQ(rc.statusWord(), 0x63C5);

  // Reloading the user PIN needs the administrator's.
  ASSERT_EQ(admin.verifyPin(pinOf(kAdminPin)).code(), UKEY_OK);
  EXPECT_EQ(user.reload(pinOf(kUserPin)).code(), UKEY_OK);
  EXPECT_TRUE(user.isDefaultPin());
  EXPECT_EQ(user.verifyPin(pinOf(kUserPin)).code(), UKEY_OK);
}

TEST_F(BankKeyObjects, PinObjectStatusTable) {
  AuthObjectV5 user(&device_, 1);
  struct Row {
    const char* operation;
    const char* sw;
    int code;
  };
  // The mapping differs by operation: 6987 has a meaning for a reload and a change but not for a
  // verification, and 6988 for a change but not for a reload. A verification takes 63c1 to 63c5 as
  // a wrong PIN, 63c0 as blocked and 63c6 as unmapped, so the rows cover both ends of that range.
  const Row rows[] = {
      {"verify", "9000", 0},      {"verify", "63c1", 0x8103}, {"verify", "63c2", 0x8103}, {"verify", "63c5", 0x8103},
      {"verify", "63c0", 0x8105}, {"verify", "6983", 0x8105}, {"verify", "63c6", -1},     {"verify", "6f00", 1},
      {"verify", "6987", -1},     {"verify", "6a80", -1},     {"reload", "9000", 0},      {"reload", "6987", 0x8104},
      {"reload", "6a86", 0x8106}, {"reload", "6a87", 0x8102}, {"reload", "6f00", 1},      {"reload", "6988", -1},
      {"reload", "6982", -1},     {"change", "9000", 0},      {"change", "6987", 0x8104}, {"change", "6988", 0x8103},
      {"change", "6a86", 0x8106}, {"change", "6a87", 0x8102}, {"change", "6f00", 1},      {"change", "63c2", -1},
  };
  // The prefix picks the command to answer: reload and change share 8024 and differ in the third
  // byte, 01 against 00, so a shorter prefix would not tell them apart.
  const std::map<std::string, std::pair<const char*, std::function<UKeyError()>>> operations = {
      {"verify", {"8020", [&] { return user.verifyPin(pinOf(kUserPin)); }}},
      {"reload", {"802401", [&] { return user.reload(pinOf(kUserPin)); }}},
      {"change", {"802400", [&] { return user.changePin(pinOf(kUserPin), pinOf(kUserPin)); }}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " " + row.sw);
    const auto& op = operations.at(row.operation);
    ASSERT_TRUE(key_->injectStatus(op.first, 0, row.sw));
    const UKeyError rc = op.second();
    EXPECT_EQ(rc.code(), row.code);
    EXPECT_EQ(rc.statusWord(), std::stoi(row.sw, nullptr, 16));
  }
  // The key still holds its default PIN (every answer above was injected),
  // but only an answer of 9000 says so.
  for (const char* sw : {"6a82", "6f00"}) {
    ASSERT_TRUE(key_->injectStatus("8030", 0, sw));
    EXPECT_FALSE(user.isDefaultPin()) << sw;
  }
  EXPECT_TRUE(user.isDefaultPin());
}

TEST(BankKeyPairObject, CertificateLengthFromItsHeader) {
  struct Row {
    const char* header;
    int length;
  };
  // The result is header plus content: 30 82 04b0 gives 4 + 1200 = 1204, 30 81 80 gives 3 + 128 =
  // 131 and 30 83 010000 gives 5 + 65536 = 65541. Zero stands for no usable header: fewer than
  // five bytes, a tag other than 30, a short-form length such as 0a, or four length bytes. Bytes
  // after the header don't matter.
  const Row rows[] = {
      {"308204b000", 1204},
      {"3082000000", 4},
      {"3081800000", 131},
      {"3083010000", 65541},
      {"3081ff", 0},
      {"300a020100", 0},
      {"3180800000", 0},
      {"3084000001", 0},
      {"30820400", 0},
      {"308204b00000000000", 1204},
      {"", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(AsymmObjectV5::getCertLen(bytes(row.header)), row.length) << row.header;
}

TEST_F(BankKeyObjects, EnrolledKeyPairsReadBack) {
  plug("enrolled");
  auto rsa = keyPair(0x81, 3), sm2 = keyPair(0x82, 3);
  EXPECT_EQ(rsa->getType(), OBJECT_TYPE_KEYPAIR);

  // Certificate and key size of the SM2 pair.
  std::map<int, ByteArrayBuffer> attributes;
  attributes.emplace(17, ByteArrayBuffer(4096));
  attributes.emplace(289, ByteArrayBuffer(16));
  ASSERT_EQ(sm2->readAttr(attributes).code(), UKEY_OK);
  const std::string certFile = key_->file("0282");
  const ByteArray cert = attributes[17].toByteArray();
  ASSERT_GT(cert.length(), 300u);
  EXPECT_EQ(hex(cert), certFile.substr(0, cert.length() * 2));
  // Five bytes are enough to learn the full length, since even a three-byte length field fits in
  // them.
  EXPECT_EQ(AsymmObjectV5::getCertLen(cert.left(5)), static_cast<int>(cert.length()));
  // Attribute 289 is the key size in bits as two bytes, most significant first: 0100 is 256 for
  // SM2, and 0800 further down is 2048 for RSA.
  EXPECT_EQ(hex(attributes[289].toByteArray()), "0100");
  ByteArray direct;
  ASSERT_EQ(sm2->readCert(direct).code(), UKEY_OK);
  EXPECT_TRUE(direct == cert);

  // The RSA public key loses the exponent; the label comes from the file.
  ByteArray publicKey;
  ASSERT_EQ(rsa->readPublicKey(publicKey).code(), UKEY_OK);
  ASSERT_EQ(publicKey.length(), 260u);
  std::map<int, ByteArrayBuffer> rsaAttributes;
  rsaAttributes.emplace(288, ByteArrayBuffer(512));
  rsaAttributes.emplace(0x003, ByteArrayBuffer(512));
  rsaAttributes.emplace(289, ByteArrayBuffer(16));
  ASSERT_EQ(rsa->readAttr(rsaAttributes).code(), UKEY_OK);
  EXPECT_TRUE(rsaAttributes[288].toByteArray() == publicKey.left(256));
  EXPECT_EQ(hex(rsaAttributes[0x003].toByteArray()), key_->file("0181").substr(7 * 2, 128 * 2));
  EXPECT_EQ(hex(rsaAttributes[289].toByteArray()), "0800");

  // A buffer without room, and an attribute outside the record.
  // Buffers go in with emplace: assigning to a map entry keeps its default capacity.
  std::map<int, ByteArrayBuffer> small;
  // Too small for certain, as the certificate was found above to be longer than 300 bytes.
  small.emplace(17, ByteArrayBuffer(100));
  EXPECT_EQ(sm2->readAttr(small).code(), UKEY_BUFFER_TOO_SMALL);
  // mark starts the command log afresh, so an empty commands() below proves that the refusal came
  // without asking the key.
  key_->mark();
  std::map<int, ByteArrayBuffer> unknown;
  unknown.emplace(0x500, ByteArrayBuffer(16));
  EXPECT_EQ(sm2->readAttr(unknown).code(), UKEY_BAD_DATA);
  EXPECT_TRUE(key_->commands().empty());
}

TEST_F(BankKeyObjects, AttributesAndCertificatesAreWritten) {
  plug("enrolled");
  auto sm2 = keyPair(0x82, 3);
  ASSERT_TRUE(userPinVerified());
  std::map<int, ByteArray> values{{0x003, ByteArray("new label")}, {0x102, bytes("0102030405")}};
  ASSERT_EQ(sm2->writeAttr(values).code(), UKEY_OK);
  const std::string file = key_->file("0182");
  // The label starts at byte 7 of the record and the id at byte 157; the file is hex text, so both
  // offsets are doubled.
  EXPECT_EQ(file.substr(7 * 2, 9 * 2), hex(ByteArray("new label")));
  EXPECT_EQ(file.substr(157 * 2, 10), "0102030405");

  key_->mark();
  std::map<int, ByteArray> tooLong{{0x102, ByteArray(0x55, 21)}};  // CKA_ID holds 20 bytes
  EXPECT_EQ(sm2->writeAttr(tooLong).code(), UKEY_BAD_DATA);
  // Attribute 17 is the certificate: readAttr serves it, but writeAttr refuses it, and writeCert
  // is the way to store one.
  std::map<int, ByteArray> unknown{{17, ByteArray("x")}};
  EXPECT_EQ(sm2->writeAttr(unknown).code(), UKEY_BAD_DATA);
  EXPECT_TRUE(key_->commands().empty());

  // The enrolled RSA certificate (about 1.5 KB) and one filling nearly all
  // of the 4096-byte file, byte for byte.
  ByteArray cert;
  ASSERT_EQ(keyPair(0x81, 3)->readCert(cert).code(), UKEY_OK);
  ASSERT_GT(cert.length(), 1200u);
  ByteArray large = bytes("30820f9c");
  for (unsigned i = 0; i < 0x0F9C; ++i) large.append(static_cast<unsigned char>(i * 7 + 3));
  for (const ByteArray* written : {&cert, &large}) {
    ASSERT_EQ(sm2->writeCert(*written).code(), UKEY_OK);
    ByteArray back;
    ASSERT_EQ(sm2->readCert(back).code(), UKEY_OK);
    EXPECT_EQ(back.length(), written->length());
    EXPECT_TRUE(back == *written);
  }
}

TEST_F(BankKeyObjects, KeyOperationsRefusedBeforeTheKeyIsAsked) {
  plug("enrolled");
  auto rsa = keyPair(0x81, 3), idle = keyPair(0x83, 1);
  ByteArray out;
  // Starts as true, so the refused verification below must set it to false itself.
  bool valid = true;
  key_->mark();
  EXPECT_EQ(rsa->encrypt(ByteArray(0x01, 100), out).code(), UKEY_BAD_DATA);  // RSA-2048 takes 256 bytes
  EXPECT_EQ(rsa->decrypt(ByteArray(0x01, 128), out).code(), UKEY_BAD_DATA);
  EXPECT_EQ(idle->encrypt(ByteArray(0x01, 256), out).code(), UKEY_BAD_DATA);
  EXPECT_EQ(idle->signature(ByteArray(0x01, 32), 0x32, out).code(), UKEY_BAD_DATA);
  EXPECT_EQ(idle->verifySignature(ByteArray(0x01, 32), 0, ByteArray(0x01, 256), valid).code(), UKEY_BAD_DATA);
  EXPECT_FALSE(valid);
  EXPECT_EQ(idle->lcdSignature(0x32, ByteArray("data"), out, 0).code(), UKEY_BAD_DATA);
  // An idle slot has nothing to read or clear, so both calls succeed without a command.
  EXPECT_EQ(idle->readPublicKey(out).code(), UKEY_OK);
  EXPECT_EQ(idle->reset().code(), UKEY_OK);
  EXPECT_EQ(rsa->genKeyPair(0x30).code(), UKEY_NOT_SUPPORTED);
  EXPECT_TRUE(key_->commands().empty());
}

TEST_F(BankKeyObjects, KeyPairStatusTable) {
  plug("enrolled");
  auto rsa = keyPair(0x81, 3), sm2 = keyPair(0x82, 3);
  ASSERT_TRUE(userPinVerified());
  ByteArray out;
  bool valid = false;
  struct Row {
    const char* name;
    const char* prefix;
    const char* sw;
    int code;
    std::function<UKeyError()> call;
    std::function<void()> before = nullptr;  // runs before the status is injected
  };
  std::map<int, ByteArrayBuffer> attributes;
  std::map<int, ByteArray> values{{0x003, ByteArray("x")}};
  const auto readLabel = [&] {
    attributes.clear();
    attributes.emplace(0x003, ByteArrayBuffer(256));
    return rsa->readAttr(attributes);
  };
  const auto confirmedSignature = [&] { return rsa->lcdSignature(0x32, ByteArray("d"), out, 0); };
  // The key refuses a confirmed signature with 6985 while the user PIN is the
  // default one: the rows after this change meet a key with the user's own PIN.
  const auto leaveDefaultPin = [&] {
    ASSERT_EQ(AuthObjectV5(&device_, 1).changePin(pinOf(kUserPin), pinOf("24681357")).code(), UKEY_OK);
  };
  // The same status word means different things by operation: 6a88 gives 0x8015 for an encryption,
  // 0x8107 for a confirmed signature and -1 for Z. The prefix also picks the step that fails:
  // reading a certificate gives 0x801E when the select 00a4 fails and 0x801D when the read 00b0
  // does. The last two rows must stay last, since leaveDefaultPin changes the PIN for good: 6985
  // gives 0x8106 before it and 0x8109 after. The final row lets 8022 through and answers 802aff9a
  // with 9000 and no signature.
  const std::vector<Row> rows = {
      {"gen 6987", "0046", "6987", 0x8104, [&] { return rsa->genKeyPair(17); }},
      {"gen 6a86", "0046", "6a86", 0x8106, [&] { return rsa->genKeyPair(16); }},
      {"gen 6a87", "0046", "6a87", 0x8102, [&] { return sm2->genKeyPair(18); }},
      {"gen 6f00", "0046", "6f00", 1, [&] { return rsa->genKeyPair(17); }},
      {"gen other", "0046", "6a80", 0x8013, [&] { return rsa->genKeyPair(17); }},
      {"public key", "80b102", "6a88", 0x8021, [&] { return rsa->readPublicKey(out); }},
      {"encrypt", "8022", "6a88", 0x8015, [&] { return rsa->encrypt(ByteArray(0x01, 256), out); }},
      {"decrypt", "8022", "6982", 0x8014, [&] { return rsa->decrypt(ByteArray(0x01, 256), out); }},
      {"sign", "8022", "6982", 0x8014, [&] { return rsa->signature(ByteArray(0x01, 32), 0x32, out); }},
      {"verify RSA", "8022", "6a88", 0x8015, [&] { return rsa->verifySignature(ByteArray(1, 32), 0, out, valid); }},
      {"verify SM2", "8022", "6a80", 0x8015, [&] { return sm2->verifySignature(ByteArray(1, 32), 0, out, valid); }},
      {"confirmed 6a88", "8022", "6a88", 0x8107, [&] { return rsa->lcdSignature(0x32, ByteArray("d"), out, 0); }},
      {"confirmed 6985 default PIN", "8022", "6985", 0x8106,
       [&] { return rsa->lcdSignature(0x32, ByteArray("d"), out, 0); }},
      {"confirmed 6f00", "8022", "6f00", 1, [&] { return rsa->lcdSignature(0x32, ByteArray("d"), out, 0); }},
      {"confirmed other", "8022", "6a80", 0x8016, [&] { return rsa->lcdSignature(0x32, ByteArray("d"), out, 0); }},
      {"Z", "8022", "6a88", -1, [&] { return sm2->getZ(ByteArray("1234567812345678"), out); }},
      {"import", "00d2", "6a80", -1, [&] { return sm2->importKeyPair(0x82, ByteArray(1, 32), ByteArray(1, 96)); }},
      {"read cert select", "00a4", "6a82", 0x801E, [&] { return rsa->readCert(out); }},
      {"read cert", "00b0", "6b00", 0x801D, [&] { return rsa->readCert(out); }},
      {"write cert select", "00a4", "6a82", 0x801E, [&] { return rsa->writeCert(ByteArray("30")); }},
      {"write cert", "00d6", "6982", 0x8010, [&] { return rsa->writeCert(ByteArray("30")); }},
      {"read attribute select", "00a4", "6a82", 0x801E, readLabel},
      {"read attribute", "00b0", "6b00", 0x800D, readLabel},
      {"write attribute select", "00a4", "6a82", 0x801E, [&] { return rsa->writeAttr(values); }},
      {"write attribute", "00d6", "6982", 0x800D, [&] { return rsa->writeAttr(values); }},
      {"confirmed 6985 with the user's own PIN", "8022", "6985", 0x8109, confirmedSignature, leaveDefaultPin},
      {"confirmed 9000 without a signature", "802aff9a", "9000", 1, confirmedSignature},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.before) row.before();
    // An ASSERT inside the before lambda leaves just the lambda, so the loop has to look for its
    // failure here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(key_->injectStatus(row.prefix, 0, row.sw));
    const UKeyError rc = row.call();
    EXPECT_EQ(rc.code(), row.code);
    EXPECT_EQ(rc.statusWord(), std::stoi(row.sw, nullptr, 16));
  }
  // A certificate file whose header holds no DER length.
  EXPECT_EQ(keyPair(0x83, 1)->readCert(out).code(), UKEY_NO_CERT);
}

// One slot object serves all the rows, so a failed init, update or final must leave it ready for
// the next row's init.
TEST_F(BankKeyObjects, SlotCipherStatusTable) {
  SecureObjectInfo info;
  info.type = SecureObject::getAlgoId(0x26);
  SymmObjectV5 slot(&device_, 0xA7);
  slot.setSoInfo(info);
  // The key is the same sixteen bytes of 0x11 that the peer uses below; with a different key the
  // prepared block would decrypt to noise.
  const ByteArray key(0x11, 16), iv(0x22, 16);
  // One block whose plain text ends in 0x11 under the slot's key (the
  // emulator computes slot A7 with AES-128): no valid PKCS#5 padding.
  testsupport::Bytes plain(16, 0x00);
  // PKCS#5 padding ends in its own length, from 1 to 16 for this block size; 0x11 is 17 and so
  // can't be valid.
  plain[15] = 0x11;
  const testsupport::Bytes badPadding =
      peer::cipher("AES-128-ECB", true, testsupport::Bytes(16, 0x11), testsupport::Bytes(), plain);
  ByteArray out;
  struct Row {
    const char* name;
    const char* prefix;  // nullptr: nothing injected
    // Number of matching commands let through before the injected status. With 1, the 802a of
    // update passes and the one of final fails.
    int after;
    const char* sw;
    int code;
    std::function<UKeyError()> call;
  };
  const auto encryptCbc = [&] {
    const UKeyError rc = slot.init(true, 2, 1, 0, key, iv);
    return rc != UKEY_OK ? rc : slot.update(ByteArray(0x33, 40), out);
  };
  // Stops at the first failing step and returns its error, so a status meant for final shows up
  // only if init and update went through.
  const auto decryptEcb = [&](const ByteArray& cipher) {
    UKeyError rc = slot.init(false, 1, 1, 0, key, ByteArray());
    if (rc == UKEY_OK) rc = slot.update(cipher, out);
    return rc != UKEY_OK ? rc : slot.final(out);
  };
  // The padding row injects nothing: the key answers normally and UKEY_BAD_DATA comes from the
  // check of the decrypted padding, which is why that row has no status word to compare.
  const std::vector<Row> rows = {
      {"key load 6a88", "802401a7", 0, "6a88", UKEY_FAIL, [&] { return slot.init(true, 2, 1, 0, key, iv); }},
      {"key load 6700", "802401a7", 0, "6700", UKEY_FAIL, [&] { return slot.init(false, 1, 1, 0, key, ByteArray()); }},
      {"update 6a88", "802a", 0, "6a88", UKEY_FAIL, encryptCbc},
      {"update 6985", "802a", 0, "6985", UKEY_FAIL, encryptCbc},
      {"final 6a88", "802a", 1, "6a88", UKEY_FAIL, [&] { return decryptEcb(ByteArray(0x33, 48)); }},
      {"final 6700", "802a", 1, "6700", UKEY_FAIL, [&] { return decryptEcb(ByteArray(0x33, 48)); }},
      {"final with bad padding", nullptr, 0, nullptr, UKEY_BAD_DATA,
       [&] { return decryptEcb(ByteArray(badPadding.data(), static_cast<unsigned>(badPadding.size()))); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prefix) {
      ASSERT_TRUE(key_->injectStatus(row.prefix, row.after, row.sw));
    }
    const UKeyError rc = row.call();
    EXPECT_EQ(rc.code(), row.code);
    if (row.sw) {
      EXPECT_EQ(rc.statusWord(), std::stoi(row.sw, nullptr, 16));
    }
    // The operation is over: nothing runs before the next init.
    EXPECT_EQ(slot.update(ByteArray(0x33, 16), out).code(), UKEY_NOT_SUPPORTED);
  }
}

}  // namespace
