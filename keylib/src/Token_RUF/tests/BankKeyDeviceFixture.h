#ifndef TUVK_TEST_BANKKEYDEVICEFIXTURE_H
#define TUVK_TEST_BANKKEYDEVICEFIXTURE_H

// A bank key device on a key plugged into the emulator, with the emulator's
// command log and fault injection.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Hex.h"
#include "KeyEmulatorFixture.h"
#include "SecureObject.h"
#include "UKeyDeviceV5.h"

namespace bankkeytest {

inline std::string hex(const ByteArray& b) { return testsupport::ToHex(b.data(), b.length()); }
inline std::string text(const ByteArrayBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}
// Whether one of the commands starts with prefix.
inline bool sent(const std::vector<std::string>& commands, const std::string& prefix) {
  for (const std::string& c : commands) {
    if (c.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

class BankKeyDevice : public ::testing::Test {
 protected:
  // productId "700b" plugs a direct-link key.
  void plug(const char* profile, const std::string& productId = "7007") {
    ASSERT_TRUE(emulator_.started());
    name_ = "sg" + std::to_string(plugged_++);
    productId_ = productId;
    ASSERT_TRUE(emulator_.plug(name_, productId_, profile));
    device_.reset(newDevice());
  }
  // A new device on the same key, opened.
  void plugAgainAndOpen() {
    device_.reset(newDevice());
    ASSERT_EQ(device_->open().code(), UKEY_OK);
  }
  // A device on the key plugged last, marked direct-link for a "700b" key.
  UKeyDeviceV5* newDevice() {
    auto* device = new UKeyDeviceV5(
        DeviceDescription(ByteArray(emulator_.socketPath(name_, productId_).c_str()), 1, ByteArray()));
    bool directLink = productId_ == "700b";
    device->SetDEZO(directLink);
    return device;
  }
  void TearDown() override {
    if (device_) device_->close();
  }

  // The (after+1)-th inner command starting with prefix answers sw alone.
  void inject(const char* prefix, const char* sw, int after = 0) {
    KeyFault fault;
    fault.match = prefix;
    fault.value = sw;
    fault.after = after;
    ASSERT_TRUE(emulator_.fault(name_, fault));
  }
  std::size_t commandCount() { return emulator_.log(name_, "cmd").size(); }
  // Inner commands sent since an earlier count.
  std::vector<std::string> commandsSince(std::size_t mark) {
    const std::vector<std::string> all = emulator_.log(name_, "cmd");
    if (mark > all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  // A file of the key as the emulator holds it ("5032" for "P2").
  std::string file(const char* id) { return emulator_.state(name_).file(id); }
  // The state byte of a slot's entry in the table of "P2" (default layout).
  std::string entryOf(int soid) { return file("5032").substr(((soid - 0x81) + 2) * 6, 6); }

  static UKeyPin pinOf(const char* characters) {
    UKeyPin pin;
    pin = characters;
    return pin;
  }

  // Object ids behind handles.
  std::vector<int> idsOf(const std::list<Handle>& handles) {
    std::vector<int> ids;
    for (const Handle& h : handles) {
      SecureObject* object = device_->getSecureObject(h);
      ids.push_back(object ? object->getSoId() : -1);
    }
    return ids;
  }

  KeyEmulator emulator_;
  std::string name_;
  std::string productId_ = "7007";
  int plugged_ = 0;
  std::unique_ptr<UKeyDeviceV5> device_;
};

}  // namespace bankkeytest

#endif
