#ifndef TUVK_TEST_KEYEMULATORFIXTURE_H
#define TUVK_TEST_KEYEMULATORFIXTURE_H

#include <sys/types.h>

#include <string>
#include <vector>

// Runs the software key emulator in a private folder for one test and points
// TUVK_KEY_EMULATOR at it. Everything is bounded: start-up, control replies
// and shutdown.
class KeyEmulator {
 public:
  KeyEmulator();
  ~KeyEmulator();
  KeyEmulator(const KeyEmulator&) = delete;
  KeyEmulator& operator=(const KeyEmulator&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& folder() const { return folder_; }

  // Sends one JSON control request; returns the reply line ("" on failure).
  std::string control(const std::string& json);
  bool plug(const std::string& name, const std::string& pid, const std::string& profile = "blank");
  bool unplug(const std::string& name);
  // Path of a plugged key's socket, the node the transport opens.
  std::string socketPath(const std::string& name, const std::string& pid) const;

  // Lines of the command log, optionally only those of one kind ("raw", "cmd",
  // "session") for one key; the kind and key are stripped.
  std::vector<std::string> log(const std::string& name, const std::string& kind) const;
  void clearLog();

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

#endif
