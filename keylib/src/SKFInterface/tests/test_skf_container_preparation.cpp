// Container preparation at the level of the application object, on emulated
// keys opened through the token API: the clean-up before a key pair is made
// and the key's own container made before a certificate is imported.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "PopupDouble.h"
#include "SkfObjects.h"
#include "TokenApiFixture.h"

namespace {

using tokenapitest::pinOf;
using tokenapitest::text;

constexpr char kDefaultPin[] = "90817263";
constexpr int kRsa1024 = 16;
constexpr int kSm2 = 18;

class ContainerPreparation : public tokenapitest::TokenApi {
 protected:
  void SetUp() override { removePopupPipes(); }

  // An application object on an opened key, logged in with the default PIN.
  CApplicationObj applicationOn(const Handle& device, const std::string& key) {
    CApplicationObj app;
    app.device = device;
    app.handle = 0x80110000u;
    app.serial = ByteArray(emulator_.state(key).serial().substr(0, 16).c_str());
    UKeyPin pin = pinOf(kDefaultPin);
    EXPECT_EQ(T_VerifyPin(device, pin).code(), UKEY_OK);
    app.login.state = 1;
    app.login.pin = pin;
    return app;
  }
  // A key pair made in the next idle key-pair object.
  Handle newPair(const Handle& device, int algorithm) {
    UKeyPin pin = pinOf(kDefaultPin);
    Handle object;
    EXPECT_EQ(T_GetIdleObject(device, 3, object, pin).code(), UKEY_OK);
    EXPECT_EQ(T_GenKeyPair(device, object, algorithm, pin).code(), UKEY_OK);
    return object;
  }
  // A container written to the key with a signing pair (or none) and a type.
  void newContainer(const Handle& device, const std::string& name, const Handle& pair, int type) {
    ContainerInfo record;
    ASSERT_EQ(T_CreateContainer(device, ByteArray(name.c_str()), record).code(), UKEY_OK);
    record.firstKey = pair;
    record.containerType = type;
    ASSERT_EQ(T_UpdateContainerInfo(device, record).code(), UKEY_OK);
  }
  std::vector<std::string> containersOn(const Handle& device) {
    std::vector<ContainerInfo> records;
    EXPECT_EQ(T_EnumContainer(device, records).code(), UKEY_OK);
    std::vector<std::string> names;
    for (const ContainerInfo& record : records) names.push_back(text(record.name) + ":" + std::to_string(record.containerType));
    return names;
  }
  // The state byte of a key-pair slot in the key's configuration file
  // (1 idle, 2 pair, 3 certificate).
  int slotState(const std::string& key, int soid) {
    const std::string p2 = emulator_.state(key).file("5032");
    const std::size_t at = 2 * (6 + 3 * static_cast<std::size_t>(soid - 0x81) + 2);
    return p2.size() > at + 1 ? std::stoi(p2.substr(at, 2), nullptr, 16) : -1;
  }
};

// Before an SM2 pair: host containers without a pair and host SM2 containers
// go, host RSA containers, the key's own containers and the current one
// stay; key objects that no remaining container names are reset.
TEST_F(ContainerPreparation, Sm2CleanUpKeepsWhatTheOtherPairsNeed) {
  const Handle device = plugAndOpen("sg1", "bank");
  CApplicationObj app = applicationOn(device, "sg1");
  const std::string serial = text(app.serial);
  const Handle rsa = newPair(device, kRsa1024);  // 84
  const Handle sm2 = newPair(device, kSm2);      // 85
  const Handle orphan = newPair(device, kSm2);   // 86, in no container
  newContainer(device, "hostEmpty", Handle(), 0);
  newContainer(device, "hostRsa", rsa, 1);
  newContainer(device, "hostSm2", sm2, 2);
  newContainer(device, "current", Handle(), 0);
  ASSERT_EQ(orphan.getId(), 0x86);
  uint32_t open = 0;
  ASSERT_EQ(app.openContainer(ByteArray("hostSm2"), &open), static_cast<ULONG>(SAR_OK));

  // Resetting the orphan asks for the PIN.
  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": "90817263"}])", false);
  ASSERT_TRUE(popup.started());
  ByteArray untouched("untouched");
  EXPECT_EQ(app.resetUnUsedKey(true, ByteArray("current"), &untouched), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  EXPECT_EQ(untouched, ByteArray("untouched"));

  EXPECT_EQ(containersOn(device),
            (std::vector<std::string>{serial + "_RSA:1", serial + "_SM2:2", "hostRsa:1", "current:0"}));
  CContainerObj* gone = nullptr;
  EXPECT_FALSE(app.getCtnObj(open, &gone));  // the open object went with its container
  EXPECT_EQ(slotState("sg1", 0x81), 3);
  EXPECT_EQ(slotState("sg1", 0x82), 3);
  EXPECT_EQ(slotState("sg1", 0x83), 3);
  EXPECT_EQ(slotState("sg1", 0x84), 2);
  EXPECT_EQ(slotState("sg1", 0x85), 1);
  EXPECT_EQ(slotState("sg1", 0x86), 1);
  EXPECT_EQ(emulator_.state("sg1").slotField("81", "n").empty(), false);
}

TEST_F(ContainerPreparation, RsaCleanUpKeepsHostSm2Containers) {
  const Handle device = plugAndOpen("sg1", "blank");
  CApplicationObj app = applicationOn(device, "sg1");
  newContainer(device, "hostRsa", newPair(device, kRsa1024), 1);
  newContainer(device, "hostSm2", newPair(device, kSm2), 2);
  newContainer(device, "hostEmpty", Handle(), 0);
  ByteArray name;
  EXPECT_EQ(app.resetUnUsedKey(false, ByteArray("elsewhere"), &name), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(containersOn(device), std::vector<std::string>{"hostSm2:2"});
  EXPECT_EQ(slotState("sg1", 0x81), 1);
  EXPECT_EQ(slotState("sg1", 0x82), 2);

  app.login.reset();
  EXPECT_EQ(app.resetUnUsedKey(false, ByteArray("elsewhere"), &name), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  EXPECT_EQ(app.createRealContainer(false, ByteArray("elsewhere"), &name), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
}

TEST_F(ContainerPreparation, TheKeysOwnContainerIsMadeWhenMissing) {
  const Handle device = plugAndOpen("sg1", "enrolled");
  CApplicationObj app = applicationOn(device, "sg1");
  const std::string serial = text(app.serial);
  ByteArray name;
  ASSERT_EQ(app.createRealContainer(true, ByteArray("Marovia-SM2"), &name), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(text(name), serial + "_SM2");
  EXPECT_EQ(containersOn(device),
            (std::vector<std::string>{"Marovia-RSA:1", "Marovia-SM2:2", serial + "_SM2:2"}));
  EXPECT_TRUE(app.containers.empty());  // made and closed again
  // Written to the key: the third container entry, type 2, no key objects.
  const std::string p2 = emulator_.state("sg1").file("5032");
  EXPECT_EQ(p2.substr(2 * (256 + 8), 8), "01000002");
  EXPECT_EQ(p2.substr(2 * (320 + 2 * 65), 2 * 21), testsupport::ToHex(serial + "_SM2") + "00");

  // Found the second time, and the RSA one made beside it.
  ASSERT_EQ(app.createRealContainer(true, ByteArray("Marovia-SM2"), &name), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(text(name), serial + "_SM2");
  ASSERT_EQ(app.createRealContainer(false, ByteArray("Marovia-RSA"), &name), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(text(name), serial + "_RSA");
  EXPECT_EQ(containersOn(device).size(), 4u);
}

TEST_F(ContainerPreparation, ABankKeysOwnContainersAreFound) {
  const Handle device = plugAndOpen("sg1", "bank");
  CApplicationObj app = applicationOn(device, "sg1");
  const std::string before = emulator_.state("sg1").file("5032");
  ByteArray name;
  ASSERT_EQ(app.createRealContainer(false, ByteArray("x"), &name), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(text(name), text(app.serial) + "_RSA");
  EXPECT_EQ(emulator_.state("sg1").file("5032"), before);
  EXPECT_TRUE(app.containers.empty());
}

TEST_F(ContainerPreparation, TheVirtualContainerIsOneObject) {
  const Handle device = plugAndOpen("sg1", "blank");
  CApplicationObj app;
  app.device = device;
  app.handle = 0x80110000u;
  uint32_t first = 0, again = 0;
  ASSERT_TRUE(app.openVirtualContainer(&first));
  ASSERT_TRUE(app.openVirtualContainer(&again));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, 0x80110100u);
  CContainerObj* container = nullptr;
  ASSERT_TRUE(app.getCtnObj(first, &container));
  EXPECT_EQ(container->containerType, 0);
  EXPECT_FALSE(container->signKey.isValid());
  EXPECT_EQ(container->m_ctnName, ByteArray("TUVK_VIRTUAL_CONTAINER_MAROVIA"));
  EXPECT_EQ(app.closeContainer(first), static_cast<ULONG>(SAR_OK));
  EXPECT_TRUE(app.getCtnObj(first, &container));  // stays open
}

}  // namespace
