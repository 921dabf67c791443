/*
 * Gives each test a fresh emulator and a fresh load of the SKF library, and binds the library's
 * exports to members that the test calls like plain functions. A test plugs a key and connects it,
 * opens an application on the device handle, then lists or opens containers on the application
 * handle. The helpers record a failed call with EXPECT and carry on, so a caller checks the
 * returned handle before going further. The bound pointers lead into the loaded library and are
 * dead once TearDown has unloaded it.
 */
#ifndef TUVK_TEST_SKFKEYFIXTURE_H
#define TUVK_TEST_SKFKEYFIXTURE_H

// Emulated keys reached through a freshly loaded libtuvkskf.so. The library
// is loaded after the emulator has set TUVK_KEY_EMULATOR and unloaded before
// the emulator stops.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KeyEmulatorFixture.h"
#include "SkfLibrary.h"

class SkfKeys : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once; GoogleTest then skips the test body but still runs
  // TearDown, where resetting an empty skf_ does nothing.
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    skf_ = std::make_unique<SkfLibrary>();
    ASSERT_TRUE(skf_->loaded()) << skf_->error();
    // The pointers take their types from the declarations in skf.h; a name the library does not
    // export comes back from dlsym as null.
    enumDev = SKF_BIND(*skf_, SKF_EnumDev);
    connectDev = SKF_BIND(*skf_, SKF_ConnectDev);
    disconnectDev = SKF_BIND(*skf_, SKF_DisConnectDev);
    getDevInfo = SKF_BIND(*skf_, SKF_GetDevInfo);
    getDevState = SKF_BIND(*skf_, SKF_GetDevState);
    setLabel = SKF_BIND(*skf_, SKF_SetLabel);
    enumApplication = SKF_BIND(*skf_, SKF_EnumApplication);
    openApplication = SKF_BIND(*skf_, SKF_OpenApplication);
    closeApplication = SKF_BIND(*skf_, SKF_CloseApplication);
    verifyPin = SKF_BIND(*skf_, SKF_VerifyPIN);
    changePin = SKF_BIND(*skf_, SKF_ChangePIN);
    getPinInfo = SKF_BIND(*skf_, SKF_GetPINInfo);
    clearSecureState = SKF_BIND(*skf_, SKF_ClearSecureState);
    enumContainer = SKF_BIND(*skf_, SKF_EnumContainer);
    openContainer = SKF_BIND(*skf_, SKF_OpenContainer);
    createContainer = SKF_BIND(*skf_, SKF_CreateContainer);
    deleteContainer = SKF_BIND(*skf_, SKF_DeleteContainer);
    closeContainer = SKF_BIND(*skf_, SKF_CloseContainer);
    getContainerType = SKF_BIND(*skf_, SKF_GetContainerType);
  }
  void TearDown() override { skf_.reset(); }

  // A key's name in the SKF lists: its node path and the two product-id bytes.
  std::string nameOf(const std::string& key, const std::string& productId = "7007") {
    // The id is read as hexadecimal and appended high byte first: "7007" becomes 0x7007, so the
    // name ends in the bytes 0x70 and 0x07.
    const unsigned id = std::stoul(productId, nullptr, 16);
    return emulator_.socketPath(key, productId) + static_cast<char>(id >> 8) + static_cast<char>(id & 0xFF);
  }
  // Plugs a key and connects it; the device handle, or null.
  DEVHANDLE plugAndConnect(const std::string& key, const std::string& profile = "blank",
                           const std::string& productId = "7007") {
    EXPECT_TRUE(emulator_.plug(key, productId, profile));
    std::string name = nameOf(key, productId);
    DEVHANDLE device = nullptr;
    EXPECT_EQ(connectDev(&name[0], &device), static_cast<ULONG>(SAR_OK));
    return device;
  }
  // Drops the upper half of a 64-bit pointer, so that tests can compare a handle with a number
  // such as 0x80110000.
  static uint32_t valueOf(DEVHANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

  // Opens an application of a connected key; null on failure.
  HAPPLICATION openApp(DEVHANDLE device, std::string name = "MAROVIA_TUVK_UKEY_APP") {
    HAPPLICATION application = nullptr;
    EXPECT_EQ(openApplication(device, &name[0], &application), static_cast<ULONG>(SAR_OK));
    return application;
  }
  // The names of the key's containers as SKF_EnumContainer lists them.
  std::vector<std::string> containerNames(HAPPLICATION application) {
    ULONG size = 0;
    EXPECT_EQ(enumContainer(application, nullptr, &size), static_cast<ULONG>(SAR_OK));
    std::string list(size, '\0');
    EXPECT_EQ(enumContainer(application, &list[0], &size), static_cast<ULONG>(SAR_OK));
    std::vector<std::string> names;
    // For the bytes A, NUL, B, NUL, NUL the start goes 0, 2, 4 and meets the closing NUL there. A
    // key without containers gives size 0 and the loop does not start.
    for (size_t at = 0; at < list.size() && list[at] != '\0'; at = list.find('\0', at) + 1)
      names.push_back(list.c_str() + at);
    return names;
  }
  // The serial text that names a key's own containers.
  std::string serialOf(const std::string& key) { return emulator_.state(key).serial().substr(0, 16); }

  // Declared before skf_ and so destroyed after it: the library goes first even without the reset
  // in TearDown.
  KeyEmulator emulator_;
  std::unique_ptr<SkfLibrary> skf_;
  decltype(&SKF_EnumDev) enumDev = nullptr;
  decltype(&SKF_ConnectDev) connectDev = nullptr;
  decltype(&SKF_DisConnectDev) disconnectDev = nullptr;
  decltype(&SKF_GetDevInfo) getDevInfo = nullptr;
  decltype(&SKF_GetDevState) getDevState = nullptr;
  decltype(&SKF_SetLabel) setLabel = nullptr;
  decltype(&SKF_EnumApplication) enumApplication = nullptr;
  decltype(&SKF_OpenApplication) openApplication = nullptr;
  decltype(&SKF_CloseApplication) closeApplication = nullptr;
  decltype(&SKF_VerifyPIN) verifyPin = nullptr;
  decltype(&SKF_ChangePIN) changePin = nullptr;
  decltype(&SKF_GetPINInfo) getPinInfo = nullptr;
  decltype(&SKF_ClearSecureState) clearSecureState = nullptr;
  decltype(&SKF_EnumContainer) enumContainer = nullptr;
  decltype(&SKF_OpenContainer) openContainer = nullptr;
  decltype(&SKF_CreateContainer) createContainer = nullptr;
  decltype(&SKF_DeleteContainer) deleteContainer = nullptr;
  decltype(&SKF_CloseContainer) closeContainer = nullptr;
  decltype(&SKF_GetContainerType) getContainerType = nullptr;
};

#endif
