// The bank key device against the emulated key: opening and the object map
// it builds from "P2", object listing and idle slots, device information and
// the settings, and its refusals.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AsymmObjectV5.h"
#include "AuthObjectV5.h"
#include "BankKeyDeviceFixture.h"
#include "CardLayer.h"
#include "SymmObjectV5.h"

namespace {

using namespace bankkeytest;

TEST_F(BankKeyDevice, OpenBuildsTheObjectMapOfABlankKey) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  // PIN objects and the nine symmetric slots; no key pairs in use.
  for (int id : {1, 2}) {
    EXPECT_NE(dynamic_cast<AuthObjectV5*>(device_->getSecureObject(device_->getSecureObjectHandle(id))), nullptr);
  }
  for (int id = 0xA1; id <= 0xA9; ++id) {
    auto* slot = dynamic_cast<SymmObjectV5*>(device_->getSecureObject(device_->getSecureObjectHandle(id)));
    ASSERT_NE(slot, nullptr) << std::hex << id;
    EXPECT_EQ(SecureObject::getAlgoType(slot->getSoInfo().type), id == 0xA9 ? 40 : 38) << std::hex << id;
  }
  EXPECT_FALSE(device_->getSecureObjectHandle(0x81).isValid());

  std::list<Handle> pairs{Handle()};
  ASSERT_EQ(device_->enumObjects(3, pairs).code(), UKEY_OK);
  EXPECT_TRUE(pairs.empty());
  std::list<Handle> keys;
  ASSERT_EQ(device_->enumObjects(2, keys).code(), UKEY_OK);
  EXPECT_EQ(idsOf(keys), (std::vector<int>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));

  DeviceInfo info;
  ASSERT_EQ(device_->getDeviceInfo(info).code(), UKEY_OK);
  EXPECT_EQ(text(info.label), "MAROVIA USBKey");
  EXPECT_EQ(text(info.serialNumber).substr(0, 4), "TUVK");
  EXPECT_EQ(info.defaultPin, 1);

  ASSERT_EQ(device_->close().code(), UKEY_OK);
  EXPECT_FALSE(device_->getSecureObjectHandle(1).isValid());
  ByteArray random;
  EXPECT_EQ(device_->getRandom(8, random).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(device_->getPinRetryTimes(true), -1);
  EXPECT_EQ(device_->close().code(), UKEY_BAD_HANDLE);
  device_.reset();
}

TEST_F(BankKeyDevice, EnrolledKeyPairsAreListedAndRead) {
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  std::list<Handle> pairs;
  ASSERT_EQ(device_->enumObjects(3, pairs).code(), UKEY_OK);
  EXPECT_EQ(idsOf(pairs), (std::vector<int>{0x81, 0x82}));
  auto* sm2 = dynamic_cast<AsymmObjectV5*>(device_->getSecureObject(pairs.back()));
  ASSERT_NE(sm2, nullptr);
  EXPECT_EQ(sm2->getState(), 3);
  EXPECT_EQ(SecureObject::getAlgoType(sm2->getSoInfo().type), 18);

  std::map<int, ByteArrayBuffer> attributes;
  attributes.emplace(17, ByteArrayBuffer(4096));
  attributes.emplace(289, ByteArrayBuffer(8));
  ASSERT_EQ(device_->readSecureObjectAttributes(pairs.back(), attributes, UKeyPin()).code(), UKEY_OK);
  const ByteArray cert = attributes[17].toByteArray();
  ASSERT_GT(cert.length(), 0u);
  EXPECT_EQ(hex(cert), emulator_.state(name_).file("0282").substr(0, cert.length() * 2));
  EXPECT_EQ(hex(attributes[289].toByteArray()), "0100");

  // Handles naming no key pair.
  EXPECT_EQ(device_->readSecureObjectAttributes(Handle(), attributes, UKeyPin()).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(
      device_->readSecureObjectAttributes(Handle::createHandle(Handle::kSecureObject, 0x85), attributes, UKeyPin())
          .code(),
      UKEY_BAD_HANDLE);
  EXPECT_EQ(device_->readSecureObjectAttributes(device_->getSecureObjectHandle(1), attributes, UKeyPin()).code(),
            UKEY_NOT_SUPPORTED);

  UKeyPin pin;
  Handle idle;
  ASSERT_EQ(device_->getIdleObject(3, idle, pin).code(), UKEY_OK);
  EXPECT_EQ(device_->getSecureObject(idle)->getSoId(), 0x83);
}

TEST_F(BankKeyDevice, IdleSlotsAndObjectKinds) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin;
  Handle first, second, none;
  std::list<Handle> list;
  EXPECT_EQ(device_->enumObjects(1, list).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(device_->enumObjects(4, list).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(device_->getIdleObject(1, none, pin).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(device_->getIdleObject(2, none, pin).code(), UKEY_NOT_SUPPORTED);
  EXPECT_FALSE(none.isValid());

  // Without a key generation in between, the same idle slot; "P2" untouched.
  const std::string p2 = emulator_.state(name_).file("5032");
  ASSERT_EQ(device_->getIdleObject(3, first, pin).code(), UKEY_OK);
  ASSERT_EQ(device_->getIdleObject(3, second, pin).code(), UKEY_OK);
  EXPECT_TRUE(first == second);
  SecureObject* object = device_->getSecureObject(first);
  ASSERT_NE(dynamic_cast<AsymmObjectV5*>(object), nullptr);
  EXPECT_EQ(object->getSoId(), 0x81);
  EXPECT_EQ(object->getState(), 0);
  EXPECT_EQ(emulator_.state(name_).file("5032"), p2);
}

TEST_F(BankKeyDevice, AllKeyPairSlotsInUse) {
  plug("blank");
  {
    // The table with every key-pair slot holding a pair, written beforehand.
    DeviceHandle handle;
    ASSERT_TRUE(c_connectDevice(
        DeviceDescription(ByteArray(emulator_.socketPath(name_, "7007").c_str()), 1, ByteArray()), handle));
    ByteArray table = SoidStateManager::defaultTable();
    for (unsigned i = 2; i < 10; ++i) table.setAt(i * 3 + 2, 2);
    ASSERT_EQ(c_selectFile(handle, ByteArray("P2")), 0x9000);
    ASSERT_EQ(c_updateBinFile(handle, 0, static_cast<int>(table.length()), table), 0x9000);
    c_disconnectDevice(handle);
  }
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin;
  Handle none;
  EXPECT_EQ(device_->getIdleObject(3, none, pin).code(), UKEY_NO_FREE_OBJECT);
}

TEST_F(BankKeyDevice, OpenStopsAtTheFirstFailedStep) {
  struct Row {
    const char* name;
    const char* prefix;
    int after;
    int code;
  };
  // 80 30 device information; 00 A4 the selection of "P2" for each table.
  const Row rows[] = {
      {"device information", "8030", 0, UKEY_DEVINFO_FAILED},
      {"object table", "00a4", 0, UKEY_SO_TABLE_FAILED},
      {"container table", "00a4", 1, UKEY_CONTAINER_TABLE_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plug("blank");
    inject(row.prefix, "6a82", row.after);
    EXPECT_EQ(device_->open().code(), row.code);
    EXPECT_FALSE(device_->getSecureObjectHandle(1).isValid());
  }
  // A key that cannot be reached.
  UKeyDeviceV5 absent(DeviceDescription(ByteArray("/nonexistent/sg"), 1, ByteArray()));
  EXPECT_EQ(absent.open().code(), UKEY_CONNECT_FAILED);
}

TEST_F(BankKeyDevice, PinTriesAndSettings) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  EXPECT_EQ(device_->getPinRetryTimes(true), 6);
  struct Row {
    const char* sw;
    int tries;
  };
  const Row rows[] = {{"6983", 0}, {"63c3", 3}, {"63c0", 0}, {"63ca", 10}, {"63cb", -1}, {"9000", -1}, {"6a88", -1}};
  for (const Row& row : rows) {
    inject("8020000100", row.sw);
    EXPECT_EQ(device_->getPinRetryTimes(true), row.tries) << row.sw;
  }
  bool isDefault = false;
  ASSERT_EQ(device_->isDefaultPin(isDefault).code(), UKEY_OK);
  EXPECT_TRUE(isDefault);
  inject("8030", "6f00");
  const UKeyError refused = device_->isDefaultPin(isDefault);
  EXPECT_EQ(refused.code(), UKEY_FAIL);
  EXPECT_EQ(refused.statusWord(), 0x6F00);

  ByteArray name("Savings key");
  ASSERT_EQ(device_->setTokenName(name).code(), UKEY_OK);
  DeviceInfo info;
  ASSERT_EQ(device_->getDeviceInfo(info).code(), UKEY_OK);
  EXPECT_EQ(text(info.label), "Savings key");

  bool on = true;
  ASSERT_EQ(device_->setQuickLoginConfig(true).code(), UKEY_OK);
  ASSERT_EQ(device_->getQuickLoginConfig(on).code(), UKEY_OK);
  EXPECT_TRUE(on);
  ASSERT_EQ(device_->setQuickLoginConfig(false).code(), UKEY_OK);
  ASSERT_EQ(device_->getQuickLoginConfig(on).code(), UKEY_OK);
  EXPECT_FALSE(on);

  EXPECT_EQ(device_->setLanguageAndCharset(1, 2).code(), UKEY_OK);
  inject("802a0010", "6a86");
  const UKeyError language = device_->setLanguageAndCharset(1, 0);
  EXPECT_EQ(language.code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(language.statusWord(), 0x6A86);

  ByteArray random;
  ASSERT_EQ(device_->getRandom(24, random).code(), UKEY_OK);
  EXPECT_EQ(random.length(), 24u);
  inject("0084", "6a80");
  const UKeyError noRandom = device_->getRandom(8, random);
  EXPECT_EQ(noRandom.code(), UKEY_RANDOM_FAILED);
  EXPECT_EQ(noRandom.statusWord(), 0x6A80);

  bool cache = false;
  ASSERT_EQ(device_->getCacheFlag(&cache).code(), UKEY_OK);
  EXPECT_TRUE(cache);
  ASSERT_EQ(device_->setCacheFlag(false).code(), UKEY_OK);
  ASSERT_EQ(device_->getCacheFlag(&cache).code(), UKEY_OK);
  EXPECT_FALSE(cache);
  bool direct = true;
  device_->SetDEZO(direct);
  EXPECT_TRUE(device_->directLink());
}

TEST(BankKeyDeviceFactory, EveryDescriptionGivesABankKeyDevice) {
  std::unique_ptr<UKeyDevice> device(
      UKeyDevice::createInstance(DeviceDescription(ByteArray("/dev/sg3"), 1, ByteArray())));
  EXPECT_NE(dynamic_cast<UKeyDeviceV5*>(device.get()), nullptr);
}

}  // namespace
