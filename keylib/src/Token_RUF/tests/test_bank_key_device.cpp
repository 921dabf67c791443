// The bank key device against the emulated key: opening and the object map
// it builds from "P2", object listing and idle slots, device information and
// the settings, and its refusals.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AsymmObjectV5.h"
#include "AuthObjectV5.h"
#include "BankKeyDeviceFixture.h"
#include "CardLayer.h"
#include "SymmObjectV5.h"

namespace {

using namespace bankkeytest;

// Follows one device from open to close on a key without key pairs. Objects are found by id
// through a handle, and the casts check which class open() built for each id. After close() the
// handles are invalid again and calls that need the key are refused.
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

  // Starts with a stale handle in the list, so an empty result shows that enumObjects clears what
  // the caller passed in.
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
  // Closing drops the object map as well as the connection. getRandom reports a bad handle,
  // getPinRetryTimes can only return -1 because it has no error code, and a second close() is
  // refused.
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
  // The list is in id order, so back() is the pair 0x82.
  auto* sm2 = dynamic_cast<AsymmObjectV5*>(device_->getSecureObject(pairs.back()));
  ASSERT_NE(sm2, nullptr);
  EXPECT_EQ(sm2->getState(), 3);
  EXPECT_EQ(SecureObject::getAlgoType(sm2->getSoInfo().type), 18);

  std::map<int, ByteArrayBuffer> attributes;
  // Each attribute is asked for by putting a buffer under its number, and the buffer's size is the
  // room offered. After the call toByteArray() gives only the bytes that were filled in.
  attributes.emplace(17, ByteArrayBuffer(4096));
  attributes.emplace(289, ByteArrayBuffer(8));
  ASSERT_EQ(device_->readSecureObjectAttributes(pairs.back(), attributes, UKeyPin()).code(), UKEY_OK);
  const ByteArray cert = attributes[17].toByteArray();
  ASSERT_GT(cert.length(), 0u);
  // The file's content is hex text, two digits a byte, and can be longer than the certificate, so
  // only that many leading digits are compared.
  EXPECT_EQ(hex(cert), emulator_.state(name_).file("0282").substr(0, cert.length() * 2));
  EXPECT_EQ(hex(attributes[289].toByteArray()), "0100");

  // Handles naming no key pair.
  EXPECT_EQ(device_->readSecureObjectAttributes(Handle(), attributes, UKeyPin()).code(), UKEY_BAD_HANDLE);
  // A well-formed handle is not enough: no pair is listed under 0x85, so the lookup fails just as
  // for an empty handle.
  EXPECT_EQ(
      device_->readSecureObjectAttributes(Handle::createHandle(Handle::kSecureObject, 0x85), attributes, UKeyPin())
          .code(),
      UKEY_BAD_HANDLE);
  // The PIN object does exist, so the lookup succeeds and the refusal is about its kind.
  EXPECT_EQ(device_->readSecureObjectAttributes(device_->getSecureObjectHandle(1), attributes, UKeyPin()).code(),
            UKEY_NOT_SUPPORTED);

  UKeyPin pin;
  Handle idle;
  ASSERT_EQ(device_->getIdleObject(3, idle, pin).code(), UKEY_OK);
  // 0x81 and 0x82 are taken, so the first free slot is 0x83.
  EXPECT_EQ(device_->getSecureObject(idle)->getSoId(), 0x83);
}

// Kinds outside the supported range are a bad argument, while kind 2 is a known kind that has no
// idle slots to give out. Neither refusal touches the caller's handle.
TEST_F(BankKeyDevice, IdleSlotsAndObjectKinds) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin;
  Handle none;
  std::list<Handle> list;
  EXPECT_EQ(device_->enumObjects(4, list).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(device_->getIdleObject(1, none, pin).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(device_->getIdleObject(2, none, pin).code(), UKEY_NOT_SUPPORTED);
  EXPECT_FALSE(none.isValid());
}

// Every key-pair slot of "P2" marked as holding a pair, written before the
// device opens the key.
void markAllKeyPairSlotsInUse(const std::string& socketPath) {
  // Uses a connection of its own and gives it back at the end, before the device under test
  // connects. A failed ASSERT here returns from this function only, so the caller has to look for
  // the failure itself.
  DeviceHandle handle;
  ASSERT_TRUE(c_connectDevice(DeviceDescription(ByteArray(socketPath.c_str()), 1, ByteArray()), handle));
  ByteArray table = SoidStateManager::defaultTable();
  // Entries are three bytes long with the state in the third. The first two entries are the PIN
  // objects, so entries 2 to 9 are pairs 0x81 to 0x88, and the bytes changed run from offset 8 to
  // offset 29, the last of the 30-byte table.
  for (unsigned i = 2; i < 10; ++i) table.setAt(i * 3 + 2, 2);
  // The update below names no file and writes to the selected one, so this selection has to come
  // first.
  ASSERT_EQ(c_selectFile(handle, ByteArray("P2")), 0x9000);
  ASSERT_EQ(c_updateBinFile(handle, 0, static_cast<int>(table.length()), table), 0x9000);
  c_disconnectDevice(handle);
}

// The device's edge cases, one row each: the result (and the key's status
// word where one is kept), which commands went to the key and which files of
// the key stayed as they were.
TEST_F(BankKeyDevice, EdgeCases) {
  // Status words are never negative, so -1 cannot be mistaken for one.
  const int kAnyStatus = -1;
  const char kUserPin[] = "90817263";
  // Declared outside the rows because a row's setup leaves the handle here for its call to use.
  // The lambdas hold references to these, so they have to outlive the table.
  Handle pair, other;
  std::list<Handle> list;
  struct Row {
    const char* name;
    const char* profile;
    bool open;                     // opened before the setup
    std::function<void()> setup;   // runs before the commands are counted
    std::function<UKeyError()> call;
    // The getPinRetryTimes rows wrap the returned count in a UKeyError to fit the table, so for
    // them this is a number of tries: 63C3 gives 3.
    int code;
    int statusWord;                             // kAnyStatus: not checked
    std::vector<std::string> sentPrefixes;      // each sent by the call
    std::vector<std::string> unsentPrefixes;    // "" for nothing at all
    std::vector<const char*> unchangedFiles;
  };
  // A row with open set to false either tests open() itself or has to prepare the key first and
  // then opens it in its setup.
  const std::vector<Row> rows = {
      {"open with the object table unreadable", "blank", false, [&] { inject("00a4", "6a82"); },
       [&] {
         const UKeyError rc = device_->open();
         // A failed open() must leave no half-built object map behind.
         EXPECT_FALSE(device_->getSecureObjectHandle(1).isValid());
         return rc;
       },
       UKEY_SO_TABLE_FAILED, kAnyStatus, {}, {}, {}},
      {"enumObjects(1)", "blank", true, nullptr, [&] { return device_->enumObjects(1, list); }, UKEY_BAD_ARGUMENT,
       kAnyStatus, {}, {""}, {}},
      {"getIdleObject(2)", "blank", true, nullptr,
       [&] {
         UKeyPin pin;
         return device_->getIdleObject(2, pair, pin);
       },
       UKEY_NOT_SUPPORTED, kAnyStatus, {}, {""}, {}},
      {"getIdleObject(3) with all eight key-pair slots in use", "blank", false,
       [&] {
         markAllKeyPairSlotsInUse(emulator_.socketPath(name_, "7007"));
         // Opened in the setup so that its commands fall before the mark, which lets the row
         // demand that the call sends nothing at all.
         ASSERT_EQ(device_->open().code(), UKEY_OK);
       },
       [&] {
         UKeyPin pin;
         return device_->getIdleObject(3, pair, pin);
       },
       UKEY_NO_FREE_OBJECT, kAnyStatus, {}, {""}, {}},
      {"getIdleObject(3) twice without a generation", "blank", true, nullptr,
       [&] {
         UKeyPin pin;
         // Asking for an idle slot reserves nothing. Until a pair is generated the slot stays
         // free, so the second call gives 0x81 again, still in state 0, and no 00D6 command
         // updates the table on the key.
         UKeyError rc = device_->getIdleObject(3, pair, pin);
         if (rc == UKEY_OK) rc = device_->getIdleObject(3, other, pin);
         EXPECT_TRUE(pair == other);
         SecureObject* object = device_->getSecureObject(pair);
         EXPECT_NE(dynamic_cast<AsymmObjectV5*>(object), nullptr);
         EXPECT_EQ(object ? object->getSoId() : -1, 0x81);
         EXPECT_EQ(object ? object->getState() : -1, 0);
         return rc;
       },
       UKEY_OK, kAnyStatus, {}, {"00d6"}, {"5032"}},
      {"resetObject with a wrong PIN", "enrolled", true, nullptr,
       [&] {
         // The PIN is verified before anything is erased. The low digit of 63C5 is the number of
         // tries left, and the table and both files of the pair must be unchanged afterwards.
         UKeyPin wrong = pinOf("00000000");
         return device_->resetObject(device_->getSecureObjectHandle(0x81), wrong);
       },
       UKEY_WRONG_PIN, 0x63C5, {"8020000180"}, {"00d6"}, {"5032", "0281", "0181"}},
      {"127 bytes to an RSA-1024 pubKeyEncrypt without padding", "blank", true,
       [&] {
         UKeyPin pin = pinOf(kUserPin);
         ASSERT_EQ(device_->getIdleObject(3, pair, pin).code(), UKEY_OK);
         // Gives the slot an RSA-1024 public key, without which the call would fail for another
         // reason than the data length.
         ASSERT_EQ(device_->genKeyPair(pair, 16, pin).code(), UKEY_OK);
       },
       [&] {
         ByteArray out;
         // Without padding, RSA-1024 takes exactly 128 bytes. One byte less is refused before any
         // command is sent.
         return device_->pubKeyEncrypt(pair, false, ByteArray(0x01, 127), out);
       },
       UKEY_BAD_DATA, kAnyStatus, {}, {""}, {}},
      {"a 130-byte public blob to importKeyPair", "blank", true,
       [&] {
         UKeyPin pin;
         ASSERT_EQ(device_->getIdleObject(3, pair, pin).code(), UKEY_OK);
       },
       [&] {
         // The PIN is correct and is verified on the key first, so the failure comes from the
         // 130-byte blob. It has to come before the first 00D2 command and leave the table as it
         // was.
         UKeyPin pin = pinOf(kUserPin);
         return device_->importKeyPair(pair, device_->getSecureObjectHandle(0xA1), ByteArray(0x01, 130),
                                       ByteArray(0x02, 64), pin);
       },
       UKEY_FAIL, kAnyStatus, {"8020000180"}, {"00d2"}, {"5032"}},
      {"initToken answered 63C2", "enrolled", true, [&] { inject("80f4", "63c2"); },
       [&] {
         // The key's refusal ends initToken before it writes "P2". The 63Cx answer becomes a wrong
         // PIN error, with the status word kept for the caller.
         UKeyPin pin = pinOf("13572468");
         return device_->initToken(pin);
       },
       UKEY_WRONG_PIN, 0x63C2, {"80f4"}, {"00d6"}, {"5032"}},
      {"initToken answered 9000", "enrolled", true, [&] { inject("80f4", "9000"); },
       [&] {
         UKeyPin pin = pinOf("13572468");
         const UKeyError rc = device_->initToken(pin);
         // "P2" back to its reset image: the default table, then zeros.
         const std::string reset = file("5032");
         // 60 hex digits are the 30 bytes of the default table: ten entries of id, kind and state.
         EXPECT_EQ(reset.substr(0, 60),
                   "010101020101"
                   "810301820301830301840301850301860301870301880301");
         // Searches from the end of the table, so npos means that nothing but zeros follows.
         EXPECT_EQ(reset.find_first_not_of('0', 60), std::string::npos);
         return rc;
       },
       UKEY_OK, kAnyStatus, {"80f4", "00d6"}, {}, {}},
      {"getPinRetryTimes answered 6983", "blank", true, [&] { inject("8020000100", "6983"); },
       [&] { return UKeyError(device_->getPinRetryTimes(true)); }, 0, kAnyStatus, {"8020000100"}, {}, {}},
      {"getPinRetryTimes answered 63C3", "blank", true, [&] { inject("8020000100", "63c3"); },
       [&] { return UKeyError(device_->getPinRetryTimes(true)); }, 3, kAnyStatus, {"8020000100"}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plug(row.profile);
    if (row.open) {
      ASSERT_EQ(device_->open().code(), UKEY_OK);
    }
    if (row.setup) row.setup();
    // An ASSERT inside a setup lambda leaves only the lambda. Without this check the row would run
    // on a key that was never prepared.
    ASSERT_FALSE(HasFatalFailure());
    std::map<std::string, std::string> before;
    // Taken after the setup, so that what the setup itself wrote, such as a newly generated pair,
    // does not count as a change.
    for (const char* id : row.unchangedFiles) before[id] = file(id);
    const std::size_t mark = commandCount();
    const UKeyError rc = row.call();
    EXPECT_EQ(rc.code(), row.code);
    if (row.statusWord != kAnyStatus) {
      EXPECT_EQ(rc.statusWord(), row.statusWord);
    }
    const std::vector<std::string> commands = commandsSince(mark);
    for (const std::string& prefix : row.sentPrefixes) EXPECT_TRUE(sent(commands, prefix)) << prefix;
    for (const std::string& prefix : row.unsentPrefixes) {
      // An empty prefix would match any command, so it is handled apart and means that the log
      // must be empty.
      if (prefix.empty()) {
        EXPECT_TRUE(commands.empty());
      } else {
        EXPECT_FALSE(sent(commands, prefix)) << prefix;
      }
    }
    for (const auto& kept : before) EXPECT_EQ(file(kept.first.c_str()), kept.second) << kept.first;
    // The result is not checked, because a row can leave the device unopened.
    device_->close();
  }
}

// Each step of open() has its own error code, so the code tells how far it came. Whichever step
// fails, no object may be reachable afterwards.
TEST_F(BankKeyDevice, OpenStopsAtTheFirstFailedStep) {
  struct Row {
    const char* name;
    const char* prefix;
    // How many matching commands are answered normally before the injected status. Both tables
    // start with the same 00A4 selection, so 1 lets the object table through and fails the
    // container table.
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
  // Constructing the device does not need the path to exist; the failure shows only when open()
  // tries to connect.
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
  // The low digit of 63Cx is the count, accepted up to 10, so 63CA is 10 and 63CB is -1. A blocked
  // PIN, 6983, counts as 0 tries. 9000 carries no count, so it gives -1 like any other unexpected
  // answer.
  const Row rows[] = {{"6983", 0}, {"63c3", 3}, {"63c0", 0}, {"63ca", 10}, {"63cb", -1}, {"9000", -1}, {"6a88", -1}};
  for (const Row& row : rows) {
    inject("8020000100", row.sw);
    EXPECT_EQ(device_->getPinRetryTimes(true), row.tries) << row.sw;
  }
  bool isDefault = false;
  ASSERT_EQ(device_->isDefaultPin(isDefault).code(), UKEY_OK);
  EXPECT_TRUE(isDefault);
  // Makes the next device information command fail, to show that isDefaultPin asks the key again
  // and passes the refusal on with its status word.
  inject("8030", "6f00");
  const UKeyError refused = device_->isDefaultPin(isDefault);
  EXPECT_EQ(refused.code(), UKEY_FAIL);
  EXPECT_EQ(refused.statusWord(), 0x6F00);

  ByteArray name("Savings key");
  ASSERT_EQ(device_->setTokenName(name).code(), UKEY_OK);
  DeviceInfo info;
  // Read back through getDeviceInfo, so a name accepted but not stored would show.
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
  // This status is translated to a bad argument, unlike 6F00 above, which ends as the general
  // failure. The raw status word is kept in both cases.
  inject("802a0010", "6a86");
  const UKeyError language = device_->setLanguageAndCharset(1, 0);
  EXPECT_EQ(language.code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(language.statusWord(), 0x6A86);

  ByteArray random;
  ASSERT_EQ(device_->getRandom(24, random).code(), UKEY_OK);
  EXPECT_EQ(random.length(), 24u);
  inject("0084", "6a80");
  const UKeyError noRandom = device_->getRandom(8, random);
  // getRandom reports its own error code whatever the key answered, so only the status word tells
  // the cause.
  EXPECT_EQ(noRandom.code(), UKEY_RANDOM_FAILED);
  EXPECT_EQ(noRandom.statusWord(), 0x6A80);

  // Starts as false so that the true expected below must come from getCacheFlag: caching is on
  // until it is switched off.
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
  // The caller owns what createInstance returns, and the unique_ptr deletes it through the base
  // class. The device is never opened here, so no key is needed at that path.
  std::unique_ptr<UKeyDevice> device(
      UKeyDevice::createInstance(DeviceDescription(ByteArray("/dev/sg3"), 1, ByteArray())));
  EXPECT_NE(dynamic_cast<UKeyDeviceV5*>(device.get()), nullptr);
}

}  // namespace
