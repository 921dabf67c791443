// The bank key device's operations that use the user PIN (supplied by the
// caller) against the emulated key: key pairs, certificates, containers, PIN
// changes, initialisation and import, with the refusals before the key is
// asked.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "AsymmObjectV5.h"
#include "BankKeyDeviceFixture.h"

namespace {

using namespace bankkeytest;

const char kUserPin[] = "90817263";
const char kAdminPin[] = "12345678";

// Slot 81 goes through its whole life here, and the third byte of its entry follows it: 810301
// idle, 810302 with a key pair, 810303 once a certificate is stored, and 810301 again after the
// reset. The steps build on one another, so their order matters.
TEST_F(BankKeyDevice, KeyPairLifeWithSuppliedPin) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin = pinOf(kUserPin);
  Handle pair;
  ASSERT_EQ(device_->getIdleObject(3, pair, pin).code(), UKEY_OK);
  ASSERT_EQ(device_->genKeyPair(pair, 16, pin).code(), UKEY_OK);
  EXPECT_EQ(entryOf(0x81), "810302");
  // The pointer is fetched once, after the generation, and read again after resetObject, so the
  // device has to update this object in place: replacing it would leave the last assertion with a
  // stale pointer.
  SecureObject* object = device_->getSecureObject(pair);
  EXPECT_EQ(object->getState(), 2);
  EXPECT_EQ(object->getSoInfo().type, 0xD1);

  // Encryption on the key, decryption with the PIN: the message comes back.
  ByteArray cipher, plain;
  ASSERT_EQ(device_->pubKeyEncrypt(pair, true, ByteArray("transfer 100"), cipher).code(), UKEY_OK);
  EXPECT_EQ(cipher.length(), 128u);
  ASSERT_EQ(device_->prvKeyDecrypt(pair, true, cipher, plain, pin).code(), UKEY_OK);
  EXPECT_TRUE(plain == ByteArray("transfer 100"));

  // Refused before anything is sent.
  std::size_t mark = commandCount();
  // PKCS#1 padding takes at least 11 bytes of the 128-byte block, which leaves 117 for the
  // message; 118 is the first length refused. In the same way 127 bytes is one short of the block
  // a decryption needs, and 0x21 is no algorithm that genKeyPair takes.
  EXPECT_EQ(device_->pubKeyEncrypt(pair, true, ByteArray(0x01, 118), cipher).code(), UKEY_BAD_DATA);
  EXPECT_EQ(device_->prvKeyDecrypt(pair, true, ByteArray(0x01, 127), plain, pin).code(), UKEY_BAD_DATA);
  EXPECT_EQ(device_->genKeyPair(pair, 0x21, pin).code(), UKEY_NOT_SUPPORTED);
  EXPECT_TRUE(commandsSince(mark).empty());

  // Certificates of about 1.5 KB and of nearly the whole 4096-byte file are
  // read back byte for byte; the entry says a certificate is there.
  for (unsigned length : {0x05D8u, 0x0F9Cu}) {
    SCOPED_TRACE(length);
    // The first four bytes form a DER header, 30 82 and a two-byte length: 30 82 05 D8 announces a
    // 1496-byte body, 1500 bytes in total, and 0x0F9C gives 3996 + 4 = 4000. Reading back depends
    // on that length, so it must match the body, whose content is free.
    ByteArray cert(static_cast<unsigned char>(0x30), 1);
    cert.append(static_cast<unsigned char>(0x82));
    cert.append(static_cast<unsigned char>(length >> 8));
    cert.append(static_cast<unsigned char>(length & 0xFF));
    for (unsigned i = 0; i < length; ++i) cert.append(static_cast<unsigned char>(i * 13 + 5));
    ASSERT_EQ(device_->writeCert(pair, cert, pin).code(), UKEY_OK);
    EXPECT_EQ(entryOf(0x81), "810303");
    std::map<int, ByteArrayBuffer> attributes;
    attributes.emplace(17, ByteArrayBuffer(4096));
    ASSERT_EQ(device_->readSecureObjectAttributes(pair, attributes, UKeyPin()).code(), UKEY_OK);
    EXPECT_EQ(hex(attributes[17].toByteArray()), hex(cert));
  }

  // Reset: the slot is idle again.
  ASSERT_EQ(device_->resetObject(pair, pin).code(), UKEY_OK);
  EXPECT_EQ(entryOf(0x81), "810301");
  EXPECT_EQ(file("0281").substr(0, 8), "00000000");
  EXPECT_EQ(object->getState(), 1);
}

TEST_F(BankKeyDevice, Sm2PairSignsAndGivesZ) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin = pinOf(kUserPin);
  Handle pair;
  ASSERT_EQ(device_->getIdleObject(3, pair, pin).code(), UKEY_OK);
  ASSERT_EQ(device_->genKeyPair(pair, 18, pin).code(), UKEY_OK);
  EXPECT_EQ(device_->getSecureObject(pair)->getSoInfo().type, 0xD3);
  const ByteArray digest(0x5A, 32);
  ByteArray signature;
  ASSERT_EQ(device_->signature(pair, 0x36, digest, signature, pin).code(), UKEY_OK);
  EXPECT_EQ(signature.length(), 64u);
  bool valid = false;
  ASSERT_EQ(device_->verifySignature(pair, digest, 0x36, signature, valid).code(), UKEY_OK);
  EXPECT_TRUE(valid);
  ByteArray z;
  Handle h = pair;
  ASSERT_EQ(device_->eccGetZ(h, ByteArray("1234567812345678"), z).code(), UKEY_OK);
  EXPECT_EQ(z.length(), 32u);

  Handle rsa;
  ASSERT_EQ(device_->getIdleObject(3, rsa, pin).code(), UKEY_OK);
  ASSERT_EQ(device_->genKeyPair(rsa, 16, pin).code(), UKEY_OK);
  // An RSA pair is a key pair without a Z, which counts as a bad argument; the PIN object further
  // down is no key pair at all and gets UKEY_NOT_SUPPORTED.
  EXPECT_EQ(device_->eccGetZ(rsa, ByteArray("1234567812345678"), z).code(), UKEY_BAD_ARGUMENT);
  // Object arguments that name no key pair.
  Handle pinObject = device_->getSecureObjectHandle(1);
  EXPECT_EQ(device_->signature(Handle(), 0x36, digest, signature, pin).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(device_->signature(pinObject, 0x36, digest, signature, pin).code(), UKEY_NOT_SUPPORTED);
  EXPECT_EQ(device_->eccGetZ(pinObject, ByteArray("1"), z).code(), UKEY_NOT_SUPPORTED);
}

TEST_F(BankKeyDevice, UserPinRules) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin empty;
  // With an empty PIN the device has to ask for one itself; nobody answers here, so the call ends
  // in UKEY_POPUP_FAILED and not in a wrong-PIN result.
  EXPECT_EQ(device_->verifyPin(empty, true).code(), UKEY_POPUP_FAILED);
  UKeyPin wrong = pinOf("00000000");
  const UKeyError rc = device_->verifyPin(wrong, true);
  EXPECT_EQ(rc.code(), UKEY_WRONG_PIN);
  EXPECT_EQ(rc.statusWord(), 0x63C5);
  EXPECT_TRUE(wrong.isEmpty());  // cleared: the next call asks again
  UKeyPin right = pinOf(kUserPin);
  EXPECT_EQ(device_->verifyPin(right, true).code(), UKEY_OK);
  EXPECT_FALSE(right.isEmpty());

  // The 6983 is injected for one verification and the key's own counter is untouched. That is why
  // changePin can still use the same PIN right after it.
  inject("8020000100", "6983");
  UKeyPin blocked = pinOf(kUserPin);
  EXPECT_EQ(device_->verifyPin(blocked, true).code(), UKEY_PIN_BLOCKED);

  UKeyPin oldPin = pinOf(kUserPin), newPin = pinOf("24681357");
  ASSERT_EQ(device_->changePin(true, oldPin, newPin).code(), UKEY_OK);
  bool isDefault = true;
  ASSERT_EQ(device_->isDefaultPin(isDefault).code(), UKEY_OK);
  EXPECT_FALSE(isDefault);

  UKeyPin admin = pinOf("00000000"), user = pinOf(kUserPin);
  EXPECT_EQ(device_->reloadPin(admin, user).code(), UKEY_WRONG_PIN);
  admin = pinOf(kAdminPin);
  // By now the user PIN is 24681357; the administrator's PIN puts kUserPin back without the
  // current one, which the verification below confirms.
  ASSERT_EQ(device_->reloadPin(admin, user).code(), UKEY_OK);
  UKeyPin again = pinOf(kUserPin);
  EXPECT_EQ(device_->verifyPin(again, true).code(), UKEY_OK);
}

// The enrolled profile starts with two containers, on slots 81 and 82. Results are checked against
// the raw bytes of file 5032, so a layout error can't hide behind a reader and a writer that agree
// with each other.
TEST_F(BankKeyDevice, ContainersOfAnEnrolledKey) {
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  // Container i in "P2": its header (used, first id, second id, type) at
  // 256 + 4i and its name field (65 bytes) at 320 + 65i.
  const auto header = [this](int i) { return file("5032").substr((256 + 4 * i) * 2, 8); };
  // The file is given as hex text, two characters a byte, hence the factor 2: the name of
  // container 1 starts at byte 320 + 65 = 385, character 770.
  const auto name = [this](int i) { return file("5032").substr((320 + 65 * i) * 2, 65 * 2); };
  const auto nameField = [](const char* characters) {
    std::string field = hex(ByteArray(characters));
    return field + std::string(65 * 2 - field.size(), '0');
  };
  // 01 81 00 01 reads as used, first key in slot 81, no second key, type 1; the SM2 container has
  // slot 82 and type 2.
  EXPECT_EQ(header(0), "01810001");
  EXPECT_EQ(header(1), "01820002");
  EXPECT_EQ(name(1), nameField("Marovia-SM2"));
  std::vector<ContainerInfo> containers;
  ASSERT_EQ(device_->enumContainers(containers).code(), UKEY_OK);
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(text(containers[0].name), "Marovia-RSA");
  EXPECT_EQ(device_->getSecureObject(containers[0].firstKey)->getSoId(), 0x81);
  EXPECT_FALSE(containers[0].secondKey.isValid());
  EXPECT_EQ(containers[1].containerType, 2);

  ContainerInfo found;
  ASSERT_EQ(device_->connectContainer(ByteArray("Marovia-SM2"), found).code(), UKEY_OK);
  EXPECT_EQ(device_->getSecureObject(found.firstKey)->getSoId(), 0x82);

  ContainerInfo made;
  ASSERT_EQ(device_->createContainer(ByteArray("Payroll"), made).code(), UKEY_OK);
  EXPECT_EQ(made.containerType, 0);
  // Payroll is pointed at slot 82, which Marovia-SM2 uses as well; the table takes two containers
  // on one slot.
  made.firstKey = found.firstKey;
  made.containerType = 2;
  ASSERT_EQ(device_->updateContainer(made).code(), UKEY_OK);
  EXPECT_EQ(header(2), "01820002");
  EXPECT_EQ(name(2), nameField("Payroll"));
  ASSERT_EQ(device_->enumContainers(containers).code(), UKEY_OK);
  EXPECT_EQ(containers.size(), 3u);

  // Deleting a container resets its keys first: a wrong PIN stops it.
  UKeyPin wrong = pinOf("00000000");
  EXPECT_EQ(device_->deleteContainer(found, wrong).code(), UKEY_WRONG_PIN);
  EXPECT_EQ(entryOf(0x82), "820303");
  UKeyPin pin = pinOf(kUserPin);
  ASSERT_EQ(device_->deleteContainer(found, pin).code(), UKEY_OK);
  EXPECT_EQ(entryOf(0x82), "820301");
  // The freed entry is zeroed where it stands. Had the later entry moved down, header(1) would now
  // read 01820002 from Payroll.
  EXPECT_EQ(header(1), "00000000");
  EXPECT_EQ(name(1), std::string(65 * 2, '0'));
  EXPECT_EQ(header(0), "01810001");
  EXPECT_EQ(device_->connectContainer(ByteArray("Marovia-SM2"), found).code(), UKEY_CONTAINER_TABLE_FAILED);
}

// The status of the initialising command is injected, so no row really initialises the key, and
// the container table must come out as it went in.
TEST_F(BankKeyDevice, InitialisationAnswers) {
  struct Row {
    const char* sw;
    int code;
  };
  // 63Cn with n above zero means a wrong PIN, even for a count as high as 9; 63c0 is treated as
  // blocked, just like 6983. 6a80 has no mapping and becomes -1.
  const Row rows[] = {{"63c2", 0x8103}, {"63c9", 0x8103}, {"63c0", 0x8105}, {"6983", 0x8105}, {"6a80", -1}};
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  const std::string before = file("5032");
  for (const Row& row : rows) {
    inject("80f4", row.sw);
    UKeyPin pin = pinOf("13572468");
    const UKeyError rc = device_->initToken(pin);
    EXPECT_EQ(rc.code(), row.code) << row.sw;
    EXPECT_EQ(rc.statusWord(), std::stoi(row.sw, nullptr, 16)) << row.sw;
  }
  EXPECT_EQ(file("5032"), before);
}

TEST_F(BankKeyDevice, ButtonPollStatusTable) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  EXPECT_EQ(UKeyDeviceV5::getUserOperator(nullptr), -1);
  struct Row {
    const char* sw;
    int code;
  };
  const Row rows[] = {{"9000", 0},      {"6f00", 1},      {"63c1", 0x8103}, {"63c9", 0x8103},
                      {"6988", 0x8103}, {"63c0", 0x8105}, {"6983", 0x8105}, {"6987", 0x8104},
                      {"6a86", 0x8106}, {"6a87", 0x8102}, {"6a88", -1}};
  for (const Row& row : rows) {
    inject("8032", row.sw);
    EXPECT_EQ(UKeyDeviceV5::getUserOperator(device_.get()), row.code) << row.sw;
    // For 6f00, the row with code 1, the returned value is checked alone and nothing is asserted
    // about the last error.
    if (row.code != 1) {
      EXPECT_EQ(device_->getLastError().code(), row.code) << row.sw;
      EXPECT_EQ(device_->getLastError().statusWord(), std::stoi(row.sw, nullptr, 16)) << row.sw;
    }
  }
}

TEST_F(BankKeyDevice, ImportsRefusedAndSent) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin = pinOf(kUserPin);
  Handle idle;
  ASSERT_EQ(device_->getIdleObject(3, idle, pin).code(), UKEY_OK);
  const Handle symmetric = device_->getSecureObjectHandle(0xA1);
  ASSERT_TRUE(symmetric.isValid());
  ByteArray out;

  EXPECT_EQ(device_->importKeyPair(idle, idle, ByteArray(0x01, 132), ByteArray(0x02, 64), pin).code(),
            UKEY_NOT_SUPPORTED);
  // The emulated key builds no PKCS#10 request and takes no RSA pair under a
  // symmetric key: both refusals come back with the key's status word, and
  // the slot stays idle.
  const std::string p2 = file("5032");
  const UKeyError rsaImport =
      device_->importKeyPair(idle, symmetric, ByteArray(0x01, 132), ByteArray(0x02, 64), pin);
  EXPECT_EQ(rsaImport.code(), UKEY_FAIL);
  EXPECT_EQ(rsaImport.statusWord(), 0x6A81);
  const UKeyError request = device_->genPKCS10(idle, 0x32, out, pin);
  EXPECT_EQ(request.code(), UKEY_PKCS10_FAILED);
  EXPECT_EQ(request.statusWord(), 0x6A81);
  EXPECT_EQ(file("5032"), p2);
  EXPECT_EQ(device_->importKeyPair(Handle(), symmetric, ByteArray(0x01, 132), ByteArray(), pin).code(),
            UKEY_BAD_HANDLE);

  // The SM2 envelope: 00 D2, the opening pair and the idle slot (81), short
  // or extended length.
  std::size_t mark = commandCount();
  EXPECT_EQ(
      device_->importSM2ExKeyPair(Handle::createHandle(Handle::kSecureObject, 0x82), Handle(), ByteArray(1, 10), out)
          .code(),
      UKEY_BAD_HANDLE);
  // 65535 is the most an extended length field can state, so 65536 bytes are refused as bad data.
  EXPECT_EQ(
      device_->importSM2ExKeyPair(Handle::createHandle(Handle::kSecureObject, 0x82), idle, ByteArray(1, 65536), out)
          .code(),
      UKEY_BAD_DATA);
  EXPECT_TRUE(commandsSince(mark).empty());
  const UKeyError rc =
      device_->importSM2ExKeyPair(Handle::createHandle(Handle::kSecureObject, 0x82), idle, ByteArray(1, 100), out);
  EXPECT_EQ(rc.code(), UKEY_NOT_SUPPORTED);  // slot 82 holds no SM2 pair to open it
  EXPECT_NE(rc.statusWord(), 0x9000);
  // The five bytes are 00 D2, the opener 82, the target 81 and the length 0x64, which is 100.
  EXPECT_TRUE(sent(commandsSince(mark), "00d2828164"));
  mark = commandCount();
  // 300 bytes don't fit a one-byte length: the extended form writes 00 and then 01 2C, since
  // 0x012C is 300. The result is ignored because the bytes sent are what counts.
  device_->importSM2ExKeyPair(Handle::createHandle(Handle::kSecureObject, 0x82), idle, ByteArray(1, 300), out);
  EXPECT_TRUE(sent(commandsSince(mark),
                   "00d28281"
                   "00012c"));

  ByteArrayBuffer first(512), second(512);
  ASSERT_EQ(device_->getProtectKey(first).code(), UKEY_OK);
  ASSERT_EQ(device_->getProtectKey(second).code(), UKEY_OK);
  // The 144 bytes split into 16 that differ between the two calls and 128 that stay the same.
  ASSERT_EQ(first.length(), 144u);
  EXPECT_NE(hex(first.toByteArray().left(16)), hex(second.toByteArray().left(16)));
  EXPECT_EQ(hex(first.toByteArray().right(128)), hex(second.toByteArray().right(128)));
}

// Attributes written through the device with the supplied PIN read back;
// a wrong PIN writes nothing.
TEST_F(BankKeyDevice, AttributesUpdatedWithSuppliedPin) {
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  const Handle sm2 = device_->getSecureObjectHandle(0x82);
  ASSERT_TRUE(sm2.isValid());
  const std::string before = file("0182");

  // ByteArray keeps the characters of a text, so the id here is ten characters, not five bytes; it
  // still fits the 20 bytes of attribute 0x102.
  std::map<int, ByteArray> values{{0x003, ByteArray("new label")}, {0x102, ByteArray("0102030405")}};
  const UKeyError refused = device_->updateSecureObjectAttributes(sm2, values, pinOf("00000000"));
  EXPECT_EQ(refused.code(), UKEY_WRONG_PIN);
  EXPECT_EQ(file("0182"), before);

  ASSERT_EQ(device_->updateSecureObjectAttributes(sm2, values, pinOf(kUserPin)).code(), UKEY_OK);
  std::map<int, ByteArrayBuffer> read;
  read[0x003] = ByteArrayBuffer(64);
  read[0x102] = ByteArrayBuffer(64);
  ASSERT_EQ(device_->readSecureObjectAttributes(sm2, read, pinOf(kUserPin)).code(), UKEY_OK);
  EXPECT_EQ(hex(read[0x003].toByteArray().left(9)), hex(ByteArray("new label")));
  EXPECT_EQ(hex(read[0x102].toByteArray().left(10)), hex(ByteArray("0102030405")));

  // A value longer than its field is refused before anything is sent.
  const std::size_t mark = commandCount();
  std::map<int, ByteArray> tooLong{{0x102, ByteArray(0x55, 21)}};
  EXPECT_EQ(device_->updateSecureObjectAttributes(sm2, tooLong, pinOf(kUserPin)).code(), UKEY_BAD_DATA);
  // Just the write command 00d6 is ruled out, which leaves room for a PIN verification before the
  // refusal.
  EXPECT_FALSE(sent(commandsSince(mark), "00d6"));
}

}  // namespace
