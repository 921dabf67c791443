// The key tool program run for a test on a private X display with openbox:
// emulated keys (their PINs set beforehand, so no first-PIN dialog opens), a
// stand-in client start script and xdg-open that log their starts, and the
// settings file, all in the test's private /opt/apps and /tmp.
#ifndef TUVK_KEYTOOL_TESTS_TOOL_RIG_H
#define TUVK_KEYTOOL_TESTS_TOOL_RIG_H

#include <memory>
#include <string>
#include <vector>

#include "KeyEmulatorFixture.h"
#include "TestSupport.h"
#include "XSession.h"

namespace keytooltest {

class ToolRig {
public:
  ToolRig();
  bool ok() const { return ok_; }

  // Writes the quick-login flags to the settings file.
  bool Settings(bool loginBank, bool loginEBank);
  // Plugs an emulated key and gives it a PIN of its own.
  bool PlugKey(const std::string& name, const std::string& productId);
  // Channels set up with the key so far: each refresh of the tool opens it.
  int Sessions(const std::string& name) const;

  // Starts the tool with these arguments (and environment changes).
  std::unique_ptr<testsupport::ChildProcess> Start(
      const std::vector<std::string>& arguments,
      const std::vector<std::pair<std::string, const char*>>& environment = {});
  // Runs a second start to its end; its exit status (-1: it did not end in 10 s).
  int SecondStart();

  // What the stand-ins were started with, in the order they were started:
  // "client <script>" and "page <address>".
  std::vector<std::string> Starts() const;

  KeyEmulator emulator;

private:
  bool ok_ = false;
  testdesktop::XSession x_{true};
  testsupport::ScratchDir dir_{"keytool-rig"};
  std::string config_ = dir_.file("config");
  std::string path_;  // PATH with the stand-in xdg-open first
};

// The window's title.
extern const char kToolWindowTitle[];

}  // namespace keytooltest

#endif
