// Containers through the loaded library on emulated keys: names of the
// key's own containers refused, the login each creation needs, the full
// table, closing, handles and types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PopupDouble.h"
#include "SkfKeyFixture.h"

namespace {

constexpr ULONG kOk = SAR_OK;
constexpr char kDefaultPin[] = "90817263";
const char kAskDefaultPin[] = R"([{"expect": "q", "reply": "pin", "pin": "90817263"}])";

// The interface takes names and PINs as writable char pointers, so these helpers take std::string
// by value and pass the address of their own copy. Literals and temporaries can then be given
// directly.
class SkfContainers : public SkfKeys {
 protected:
  void SetUp() override {
    removePopupPipes();
    SkfKeys::SetUp();
  }
  // Without a handle pointer from the caller the new handle goes to a local one, because the
  // library refuses a null handle pointer with SAR_INVALIDPARAMERR.
  ULONG create(HAPPLICATION app, std::string name, HCONTAINER* handle = nullptr) {
    HCONTAINER ignored = nullptr;
    return createContainer(app, &name[0], handle != nullptr ? handle : &ignored);
  }
  ULONG open(HAPPLICATION app, std::string name, HCONTAINER* handle) { return openContainer(app, &name[0], handle); }
  ULONG verify(HAPPLICATION app, std::string pin) {
    ULONG retry = 0;
    return verifyPin(app, 1, &pin[0], &retry);
  }
  // Folds type and error into one value: 0, 1 or 2 on success, otherwise the SAR code, which lies
  // far above these. The start value 99 exposes a call that succeeds without storing a type.
  ULONG typeOf(HCONTAINER handle) {
    ULONG type = 99;
    const ULONG result = getContainerType(handle, &type);
    return result == kOk ? type : result;
  }
};

TEST_F(SkfContainers, NamesOfTheKeysOwnContainersAreRefusedBeforeAnyPin) {
  DEVHANDLE device = plugAndConnect("sg1", "bank");
  ASSERT_NE(device, nullptr);
  HAPPLICATION app = openApp(device);
  const std::string serial = serialOf("sg1");
  // No pop-up runs: a PIN request would answer 0x8100.
  const std::string refused[] = {serial + "_RSA", serial + "_SM2", serial + "_RSA_2", serial + "x_SM2",
                                 std::string(65, 'c')};
  // The check is wider than the two existing names: the serial followed by "_RSA_2" or "x_SM2" is
  // refused as well. The name of 65 characters is one over the limit of 64 that is accepted
  // further down.
  for (const std::string& name : refused) EXPECT_EQ(create(app, name), static_cast<ULONG>(SAR_INVALIDPARAMERR)) << name;
  std::string rsa = serial + "_RSA";
  EXPECT_EQ(deleteContainer(app, &rsa[0]), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // Names are listed from the last table entry to the first, so the SM2 container comes before the
  // RSA one.
  EXPECT_EQ(containerNames(app), (std::vector<std::string>{serial + "_SM2", serial + "_RSA"}));

  // Creation with nothing verified verifies first; a name that only holds
  // "_RSA" is a host's.
  PopupDouble popup(kAskDefaultPin, false);
  ASSERT_TRUE(popup.started());
  HCONTAINER host = nullptr;
  EXPECT_EQ(create(app, "host_RSA", &host), kOk);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  EXPECT_EQ(typeOf(host), 0u);
  // The pop-up double has finished by now, so this creation succeeds only because the login made
  // by the previous one still holds.
  EXPECT_EQ(create(app, std::string(64, 'c')), kOk);  // the longest name the key's table holds

  HCONTAINER none = nullptr;
  std::string name = "c";
  EXPECT_EQ(createContainer(nullptr, &name[0], &none), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(createContainer(app, nullptr, &none), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(createContainer(app, &name[0], nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

// Both applications are opened on the same device handle, yet a login counts only for the one it
// was made in. With the other one logged in, creation here fails at once instead of asking for the
// PIN.
TEST_F(SkfContainers, CreationNeedsTheLoginOfItsOwnApplication) {
  DEVHANDLE device = plugAndConnect("sg1");
  ASSERT_NE(device, nullptr);
  HAPPLICATION app = openApp(device);
  HAPPLICATION other = openApp(device, "OTHER_APP");
  ASSERT_EQ(verify(other, kDefaultPin), kOk);
  EXPECT_EQ(create(app, "c1"), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  std::string name = "c1";
  EXPECT_EQ(deleteContainer(app, &name[0]), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  EXPECT_EQ(create(other, "c1"), kOk);
  // The container was made through the other application and still shows up here: the list is that
  // of the key, not of one application.
  EXPECT_EQ(containerNames(app), std::vector<std::string>{"c1"});
}

TEST_F(SkfContainers, TheNinthContainerFindsTheTableFull) {
  DEVHANDLE device = plugAndConnect("sg1");
  ASSERT_NE(device, nullptr);
  HAPPLICATION app = openApp(device);
  ASSERT_EQ(verify(app, kDefaultPin), kOk);
  std::vector<HCONTAINER> handles;
  for (int i = 1; i <= 8; ++i) {
    HCONTAINER handle = nullptr;
    ASSERT_EQ(create(app, "c" + std::to_string(i), &handle), kOk) << i;
    handles.push_back(handle);
  }
  // Handles rise by 0x100 per container: the first ends in 0100, the eighth in 0800.
  EXPECT_EQ(valueOf(handles[0]), 0x80110100u);
  EXPECT_EQ(valueOf(handles[7]), 0x80110800u);
  EXPECT_EQ(create(app, "c9"), static_cast<ULONG>(SAR_REACH_MAX_CONTAINER_COUNT));

  std::string name = "c3";
  EXPECT_EQ(deleteContainer(app, &name[0]), kOk);
  // Deleting a container also ends the handle that was open on it.
  EXPECT_EQ(typeOf(handles[2]), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(containerNames(app).size(), 7u);
  EXPECT_EQ(create(app, "c9"), kOk);
  // Listing runs backwards through the table, so an appended c9 would be in front. With c9 in the
  // third entry the order is c8 to c4, c9, c2, c1.
  EXPECT_EQ(containerNames(app).front(), "c8");  // c9 took c3's entry
}

TEST_F(SkfContainers, ClosingKeepsHostContainersAndDropsTheKeysOwn) {
  DEVHANDLE device = plugAndConnect("sg1", "bank");
  ASSERT_NE(device, nullptr);
  HAPPLICATION app = openApp(device);
  const std::string serial = serialOf("sg1");
  // No pop-up double runs in this test, so the PIN is verified here before the host container is
  // created.
  ASSERT_EQ(verify(app, kDefaultPin), kOk);
  HCONTAINER host = nullptr;
  ASSERT_EQ(create(app, "host", &host), kOk);

  HCONTAINER rsa = nullptr, sm2 = nullptr, again = nullptr, hostAgain = nullptr;
  ASSERT_EQ(open(app, serial + "_RSA", &rsa), kOk);
  ASSERT_EQ(open(app, serial + "_SM2", &sm2), kOk);
  EXPECT_EQ(open(app, serial + "_RSA", &again), kOk);
  // Opening a container that is already open gives back the same handle, for the key's own
  // containers and for a host's alike.
  EXPECT_EQ(again, rsa);
  EXPECT_EQ(open(app, "host", &hostAgain), kOk);
  EXPECT_EQ(hostAgain, host);
  EXPECT_EQ(typeOf(rsa), 1u);
  EXPECT_EQ(typeOf(sm2), 2u);
  EXPECT_EQ(typeOf(host), 0u);

  EXPECT_EQ(closeContainer(host), kOk);
  EXPECT_EQ(typeOf(host), 0u);  // still open
  EXPECT_EQ(closeContainer(rsa), kOk);
  EXPECT_EQ(typeOf(rsa), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(closeContainer(rsa), kOk);  // no container of that handle: still SAR_OK
  // Closing the RSA container leaves its SM2 neighbour open.
  EXPECT_EQ(typeOf(sm2), 2u);

  HCONTAINER missing = nullptr;
  EXPECT_EQ(open(app, "missing", &missing), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(closeContainer(nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  ULONG type = 0;
  EXPECT_EQ(getContainerType(sm2, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(getContainerType(nullptr, &type), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // A container handle under a closed application no longer resolves.
  ASSERT_EQ(closeApplication(app), kOk);
  EXPECT_EQ(typeOf(sm2), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  // Unlike the repeated close above, which found its application still open, this one fails
  // because the application part of the handle no longer resolves.
  EXPECT_EQ(closeContainer(sm2), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

}  // namespace
