#ifndef TUVK_TEST_SKFKEYFIXTURE_H
#define TUVK_TEST_SKFKEYFIXTURE_H

// Emulated keys reached through a freshly loaded libtuvkskf.so. The library
// is loaded after the emulator has set TUVK_KEY_EMULATOR and unloaded before
// the emulator stops.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "KeyEmulatorFixture.h"
#include "SkfLibrary.h"

class SkfKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    skf_ = std::make_unique<SkfLibrary>();
    ASSERT_TRUE(skf_->loaded()) << skf_->error();
    enumDev = SKF_BIND(*skf_, SKF_EnumDev);
    connectDev = SKF_BIND(*skf_, SKF_ConnectDev);
    disconnectDev = SKF_BIND(*skf_, SKF_DisConnectDev);
    getDevInfo = SKF_BIND(*skf_, SKF_GetDevInfo);
    getDevState = SKF_BIND(*skf_, SKF_GetDevState);
    setLabel = SKF_BIND(*skf_, SKF_SetLabel);
  }
  void TearDown() override { skf_.reset(); }

  // A key's name in the SKF lists: its node path and the two product-id bytes.
  std::string nameOf(const std::string& key, const std::string& productId = "7007") {
    const unsigned id = std::stoul(productId, nullptr, 16);
    return emulator_.socketPath(key, productId) + static_cast<char>(id >> 8) + static_cast<char>(id & 0xFF);
  }
  // Plugs a key and connects it; the device handle, or null.
  DEVHANDLE plugAndConnect(const std::string& key, const std::string& profile = "blank") {
    EXPECT_TRUE(emulator_.plug(key, "7007", profile));
    std::string name = nameOf(key);
    DEVHANDLE device = nullptr;
    EXPECT_EQ(connectDev(&name[0], &device), static_cast<ULONG>(SAR_OK));
    return device;
  }
  static uint32_t valueOf(DEVHANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

  KeyEmulator emulator_;
  std::unique_ptr<SkfLibrary> skf_;
  decltype(&SKF_EnumDev) enumDev = nullptr;
  decltype(&SKF_ConnectDev) connectDev = nullptr;
  decltype(&SKF_DisConnectDev) disconnectDev = nullptr;
  decltype(&SKF_GetDevInfo) getDevInfo = nullptr;
  decltype(&SKF_GetDevState) getDevState = nullptr;
  decltype(&SKF_SetLabel) setLabel = nullptr;
};

#endif
