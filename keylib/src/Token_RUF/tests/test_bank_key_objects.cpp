// The bank key's secure objects against the emulated key: what each
// operation sends and how the key's status words become results (the status
// word kept), with statuses injected by the emulator.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AuthObjectV5.h"
#include "ConnectedKey.h"
#include "TestDevice.h"

namespace {

const char kUserPin[] = "90817263";
const char kAdminPin[] = "12345678";

UKeyPin pinOf(const char* text) {
  UKeyPin pin;
  pin = text;
  return pin;
}

class BankKeyObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    key_.reset(new ConnectedKey(emulator_, "sg0", "blank"));
    ASSERT_TRUE(key_->ok());
    device_.attach(key_->handle());
  }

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
  const Row rows[] = {
      {"verify", "9000", 0},      {"verify", "63c1", 0x8103}, {"verify", "63c2", 0x8103}, {"verify", "63c5", 0x8103},
      {"verify", "63c0", 0x8105}, {"verify", "6983", 0x8105}, {"verify", "63c6", -1},     {"verify", "6f00", 1},
      {"verify", "6987", -1},     {"verify", "6a80", -1},     {"reload", "9000", 0},      {"reload", "6987", 0x8104},
      {"reload", "6a86", 0x8106}, {"reload", "6a87", 0x8102}, {"reload", "6f00", 1},      {"reload", "6988", -1},
      {"reload", "6982", -1},     {"change", "9000", 0},      {"change", "6987", 0x8104}, {"change", "6988", 0x8103},
      {"change", "6a86", 0x8106}, {"change", "6a87", 0x8102}, {"change", "6f00", 1},      {"change", "63c2", -1},
  };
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
}

}  // namespace
