// A container whose key pair was just made signs once more with the PIN of
// the generation, even after a call that used up a verified PIN. Run on the
// manager itself, where the container's fresh-key flag can be set as a key
// generation sets it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CSkfInterfaceManager.h"
#include "KeyEmulatorFixture.h"
#include "PopupDouble.h"
#include "SkfObjects.h"

namespace {

constexpr ULONG kOk = SAR_OK;
constexpr char kPin[] = "24681357";

uint32_t valueOf(void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

TEST(SkfFreshKeySigning, TheFirstSignatureAfterGenerationUsesItsPin) {
  removePopupPipes();
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug("sg1", "7007", "bank"));
  const std::string serial = emulator.state("sg1").serial().substr(0, 16);
  std::string name = emulator.socketPath("sg1", "7007") + '\x70' + '\x07';

  CSkfInterfaceManager& manager = CSkfInterfaceManager::getInstance();
  DEVHANDLE device = nullptr;
  ASSERT_EQ(manager.connectDev(name.c_str(), &device), kOk);
  HAPPLICATION application = nullptr;
  ASSERT_EQ(manager.openApplication(valueOf(device), "MAROVIA_TUVK_UKEY_APP", &application), kOk);
  ULONG retry = 0;
  ASSERT_EQ(manager.changPIN(valueOf(application), USER_TYPE, TUVK_DEFAULT_USER_PIN, kPin, &retry), kOk);
  HCONTAINER container = nullptr;
  ASSERT_EQ(manager.openContainer(valueOf(application), (serial + "_RSA").c_str(), &container), kOk);
  CContainerObj* object = nullptr;
  ASSERT_TRUE(manager.getCtnObjByCtnHandle(valueOf(container), &object));

  // As a key generation leaves it: the PIN verified, the pair fresh.
  ASSERT_EQ(manager.verifyPIN(valueOf(application), USER_TYPE, kPin, &retry), kOk);
  object->bKeyGenerated = true;
  const std::string digest(32, '\x42');
  const auto* data = reinterpret_cast<const BYTE*>(digest.data());
  std::vector<BYTE> signature(256);
  ULONG length = 0;
  // A length query uses up the verified PIN, not the fresh pair's.
  ASSERT_EQ(manager.RSASignData(valueOf(container), data, 32, nullptr, &length), kOk);
  length = 256;
  // No pop-up runs: a PIN asked for would fail the signature.
  ASSERT_EQ(manager.RSASignData(valueOf(container), data, 32, signature.data(), &length), kOk);
  EXPECT_FALSE(object->bKeyGenerated);

  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": "24681357"}])", false);
  ASSERT_TRUE(popup.started());
  ASSERT_EQ(manager.RSASignData(valueOf(container), data, 32, signature.data(), &length), kOk);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  removePopupPipes();
}

}  // namespace
