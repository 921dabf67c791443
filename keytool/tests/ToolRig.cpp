#include "ToolRig.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "Detached.h"
#include "Handle.h"
#include "KeyList.h"
#include "TokenApi.h"
#include "UKeyPin.h"

namespace keytooltest {

const char kToolWindowTitle[] = "Marovia证书管理工具";

namespace {

const char kSettingsFile[] = "/opt/apps/tuvk-marovia-native/config";
const char kStartLog[] = "/tmp/keytool-rig-starts.log";

// A stand-in that logs its process id (the order of the starts in a
// private PID namespace) and what it is.
std::string StandIn(const std::string& what) {
  // The shell expands $$ and the arguments when the script runs, not here, so the log line reads
  // like "412 page" followed by the address.
  return std::string("#!/bin/sh\necho \"$$ ") + what + "\" >> " + kStartLog + "\n";
}

bool MakeExecutable(const std::string& path, const std::string& text) {
  const std::string folder = path.substr(0, path.rfind('/'));
  if (testsupport::RunProgram({"mkdir", "-p", folder}, "", nullptr) != 0) return false;
  return testsupport::MoveInWhole(path, text, 0755);
}

}  // namespace

// An early return leaves ok_ false.
ToolRig::ToolRig() {
  if (!x_.ok() || !emulator.started()) return;
  const std::string bin = dir_.file("bin");
  if (!MakeExecutable(bin + "/xdg-open", StandIn("page $*"))) return;
  if (!MakeExecutable(kClientStartScript, StandIn("client $0"))) return;
  const char* path = getenv("PATH");
  path_ = bin + ":" + (path ? path : "/usr/bin:/bin");
  if (!Settings(false, false)) return;
  ok_ = true;
}

bool ToolRig::Settings(bool loginBank, bool loginEBank) {
  std::ostringstream json;
  json << "{\"Loginbank\": " << (loginBank ? "true" : "false") << ", \"Loginebank\": "
       << (loginEBank ? "true" : "false") << "}";
  // The running tool reads it at a plugged key.
  return testsupport::MoveInWhole(kSettingsFile, json.str(), 0644);
}

// Goes through the whole key list, not just the new key; the default-PIN test skips keys that an
// earlier call has already given a PIN. After one failed change no further change is tried.
bool ToolRig::PlugKey(const std::string& name, const std::string& productId) {
  if (!emulator.plug(name, productId)) return false;
  bool locked = false;
  QString serial;
  if (RefreshDevNodeList(locked, serial) != 0) return false;
  bool ok = true;
  for (DevNode* node : DevNode::s_DevNodeList) {
    if (node->isDefaultPin() != 1) continue;
    UKeyPin oldPin;
    oldPin = TUVK_DEFAULT_USER_PIN;
    UKeyPin newPin;
    newPin = "abc12345";
    ok = ok && T_ChangePin(node->handle, true, oldPin, newPin).code() == UKEY_OK;
  }
  // Empties the process-wide list, so that the test holds no nodes of its own while the tool runs.
  ClearDevNodeList();
  return ok;
}

int ToolRig::Sessions(const std::string& name) const {
  return static_cast<int>(emulator.log(name, "session").size());
}

std::unique_ptr<testsupport::ChildProcess> ToolRig::Start(
    const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, const char*>>& environment) {
  std::vector<std::string> argv = {TUVK_KEYTOOL_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The user has no settings of their own: the machine's default counts.
  std::vector<std::pair<std::string, const char*>> env = {
      {"PATH", path_.c_str()}, {"QT_QPA_PLATFORM", nullptr}, {"XDG_CONFIG_HOME", config_.c_str()}};
  env.insert(env.end(), environment.begin(), environment.end());
  return std::make_unique<testsupport::ChildProcess>(argv, env);
}

int ToolRig::SecondStart() {
  auto second = Start({});
  const int status = second->wait(10000);
  return status;
}

std::vector<std::string> ToolRig::Starts() const {
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream log(testsupport::ReadAll(kStartLog));
  std::string line;
  while (std::getline(log, line)) {
    const std::size_t blank = line.find(' ');
    // A line without a blank is skipped. "412 client /x" becomes the pair 412 and "client /x", as
    // atoi stops at the blank.
    if (blank == std::string::npos) continue;
    lines.emplace_back(std::atoi(line.c_str()), line.substr(blank + 1));
  }
  // Sorting by the number, not the text, puts 99 before 100; scripts running side by side may
  // append in another order than they were started.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.second);
  return out;
}

}  // namespace keytooltest
