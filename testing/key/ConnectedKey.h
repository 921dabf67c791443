#ifndef TUVK_TEST_CONNECTEDKEY_H
#define TUVK_TEST_CONNECTEDKEY_H

// One key plugged into the emulator and connected through the card layer as
// the device layer connects it (channel and PIN-protect key included), with
// its command log and fault injection. Header only: its users link the token
// library.

#include <string>
#include <utility>
#include <vector>

#include "CardLayer.h"
#include "KeyEmulatorFixture.h"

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

  // Inner (unwrapped) commands and the card's answers to them since the last mark.
  void mark() {
    marked_ = emulator_.log(name_, "cmd").size();
    markedAnswers_ = emulator_.log(name_, "answer").size();
  }
  std::vector<std::string> commands() const { return since(emulator_.log(name_, "cmd"), marked_); }
  std::vector<std::string> answers() const { return since(emulator_.log(name_, "answer"), markedAnswers_); }

  // The (after+1)-th inner command starting with prefix answers sw alone.
  bool injectStatus(const std::string& prefix, int after, const std::string& sw) {
    KeyFault fault;
    fault.match = prefix;
    fault.value = sw;
    fault.after = after;
    return emulator_.fault(name_, fault);
  }
  bool button(KeyButton value) { return emulator_.button(name_, value); }
  // A hex field of a key slot in the emulator's state ("d", "q", "n").
  std::string slotField(const std::string& soid, const std::string& field) {
    return emulator_.state(name_).slotField(soid, field);
  }
  // A file's content as hex, as the emulator holds it ("5032" for "P2").
  std::string file(const std::string& fileId) { return emulator_.state(name_).file(fileId); }

 private:
  static std::vector<std::string> since(const std::vector<std::string>& all, std::size_t mark) {
    if (mark > all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }

  KeyEmulator& emulator_;
  std::string name_;
  DeviceHandle handle_;
  bool plugged_ = false;
  bool connected_ = false;
  std::size_t marked_ = 0;
  std::size_t markedAnswers_ = 0;
};

#endif
