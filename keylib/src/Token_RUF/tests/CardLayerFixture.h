#ifndef TUVK_TEST_CARDLAYERFIXTURE_H
#define TUVK_TEST_CARDLAYERFIXTURE_H

// Shared pieces of the card command layer tests: a key on the emulator
// connected as the device layer connects it, the command log, fault
// injection, and small conversions.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CardLayer.h"
#include "KeyEmulatorFixture.h"

namespace cardtest {

inline std::string hex(const ByteArray& b) {
  const ByteArray h = b.byteToString();
  return std::string(reinterpret_cast<const char*>(h.data()), h.length());
}

inline ByteArray bytes(const std::string& hexText) { return ByteArray(hexText.c_str()).stringToByte(); }

inline ByteArray reversed(ByteArray b) {
  b.reverse();
  return b;
}

inline ByteArray pattern(unsigned n, unsigned seed = 1) {
  ByteArray b;
  for (unsigned i = 0; i < n; ++i) b.append(static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF));
  return b;
}

inline bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Length of the data of a logged command with Lc (short or extended).
inline unsigned lcOf(const std::string& apduHex) {
  const unsigned first = static_cast<unsigned>(std::stoul(apduHex.substr(8, 2), nullptr, 16));
  if (first != 0 || apduHex.size() < 14) return first;
  return static_cast<unsigned>(std::stoul(apduHex.substr(10, 4), nullptr, 16));
}

// One plugged key, connected through the card layer (channel and PIN-protect
// key included).
class ConnectedKey {
 public:
  ConnectedKey(KeyEmulator& emulator, std::string name, std::string profile)
      : emulator_(emulator), name_(std::move(name)) {
    plugged_ = emulator_.plug(name_, "7007", profile);
    if (plugged_) connect();
  }
  ~ConnectedKey() {
    if (connected_) c_disconnectDevice(handle_);
  }
  ConnectedKey(const ConnectedKey&) = delete;
  ConnectedKey& operator=(const ConnectedKey&) = delete;

  bool connect() {
    if (connected_) c_disconnectDevice(handle_);
    handle_ = DeviceHandle();
    DeviceDescription description(ByteArray(emulator_.socketPath(name_, "7007").c_str()), 1, ByteArray());
    connected_ = c_connectDevice(description, handle_);
    return connected_;
  }
  bool ok() const { return plugged_ && connected_; }
  const DeviceHandle& handle() const { return handle_; }

  // Inner (unwrapped) commands since the last mark.
  void mark() { marked_ = emulator_.log(name_, "cmd").size(); }
  std::vector<std::string> commands() const {
    std::vector<std::string> all = emulator_.log(name_, "cmd");
    if (marked_ > all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(marked_), all.end());
  }

  // The (after+1)-th inner command starting with prefix answers sw alone.
  bool injectStatus(const std::string& prefix, int after, const std::string& sw) {
    const std::string reply = emulator_.control("{\"cmd\": \"fault\", \"name\": \"" + name_ +
                                                "\", \"layer\": \"inner\", \"match\": \"" + prefix +
                                                "\", \"action\": \"sw\", \"value\": \"" + sw +
                                                "\", \"after\": " + std::to_string(after) + ", \"times\": 1}");
    return reply.find("\"ok\": true") != std::string::npos;
  }
  bool button(const std::string& value) {
    return emulator_.control("{\"cmd\": \"button\", \"name\": \"" + name_ + "\", \"value\": \"" + value + "\"}")
               .find("\"ok\": true") != std::string::npos;
  }
  // A hex field of a key slot in the emulator's state ("d", "q", "n").
  std::string slotField(const std::string& soid, const std::string& field) {
    const std::string state = emulator_.control("{\"cmd\": \"state\", \"name\": \"" + name_ + "\"}");
    const std::size_t slot = state.find("\"" + soid + "\": {\"algo\"");
    if (slot == std::string::npos) return "";
    const std::string key = "\"" + field + "\": \"";
    const std::size_t at = state.find(key, slot);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size();
    return state.substr(begin, state.find('"', begin) - begin);
  }

 private:
  KeyEmulator& emulator_;
  std::string name_;
  DeviceHandle handle_;
  bool plugged_ = false;
  bool connected_ = false;
  std::size_t marked_ = 0;
};

}  // namespace cardtest

#endif
