#ifndef TUVK_TEST_TOKENAPIFIXTURE_H
#define TUVK_TEST_TOKENAPIFIXTURE_H

// Keys plugged into the emulator and reached through the token API as its
// callers reach them: enumerated names, opened handles, the command logs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeyEmulatorFixture.h"
#include "TokenApi.h"

namespace tokenapitest {

inline std::string text(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }
inline std::string text(const ByteArrayBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

inline UKeyPin pinOf(const char* characters) {
  UKeyPin pin;
  pin = characters;
  return pin;
}

class TokenApi : public ::testing::Test {
 protected:
  // The enumerated name of a key: its node path and the two product-id bytes.
  std::string enumeratedName(const std::string& name, const std::string& productId) {
    const unsigned id = std::stoul(productId, nullptr, 16);
    return emulator_.socketPath(name, productId) + static_cast<char>(id >> 8) + static_cast<char>(id & 0xFF);
  }
  DeviceDescription descriptionOf(const std::string& name, const std::string& productId = "7007") {
    const std::string full = enumeratedName(name, productId);
    return DeviceDescription(
        ByteArray(reinterpret_cast<const unsigned char*>(full.data()), static_cast<unsigned>(full.size())),
        DeviceDescription::kScsiGeneric, ByteArray());
  }
  // Plugs a key and opens it through the token API.
  Handle plugAndOpen(const std::string& name, const std::string& profile, const std::string& productId = "7007") {
    EXPECT_TRUE(emulator_.plug(name, productId, profile));
    DeviceDescription description = descriptionOf(name, productId);
    Handle handle;
    EXPECT_EQ(T_OpenDevice(description, handle).code(), UKEY_OK);
    opened_.push_back(handle);
    return handle;
  }
  void TearDown() override {
    for (const Handle& h : opened_) T_RealCloseDevice(h);
  }

  std::size_t commandCount(const std::string& name) { return emulator_.log(name, "cmd").size(); }
  std::vector<std::string> commandsSince(const std::string& name, std::size_t mark) {
    const std::vector<std::string> all = emulator_.log(name, "cmd");
    if (mark > all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }

  KeyEmulator emulator_;
  std::vector<Handle> opened_;
};

}  // namespace tokenapitest

#endif
