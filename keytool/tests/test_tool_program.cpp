// The key tool program on a private X display: the SHOW argument, the second
// start that wakes the first, the wake-up file's guards, the keys plugged
// and pulled (umockdev's testbed, heard through libusb), the pop-ups started
// at load and quitting through the tray menu.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BankAddresses.h"
#include "Detached.h"
#include "KeyShm.h"
#include "SystemTray.h"
#include "ToolRig.h"
#include "UKeyPin.h"
#include "UsbKeyBed.h"
#include "Wait.h"
#include "Window.h"

namespace {

using keytooltest::kToolWindowTitle;
using keytooltest::ToolRig;
using testdesktop::RunTool;
using testdesktop::WaitForWindow;
using testdesktop::WaitUntil;
using Clock = std::chrono::steady_clock;

// keytool/README.md: the running tool's window, refreshed, is shown within
// 10 s of a second start's end.
constexpr int kSecondStartShowsWithinSeconds = 10;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool PinCachePresent() {
  struct stat st;
  return stat("/dev/shm/tuvk_marovia_shm_pin", &st) == 0;
}

class ToolProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.ok()); }

  // Starts the tool and waits for its first refresh (it opens the key).
  std::unique_ptr<testsupport::ChildProcess> StartListed(
      const std::vector<std::string>& arguments,
      const std::vector<std::pair<std::string, const char*>>& environment = {}) {
    const int before = rig_.Sessions("k0");
    auto tool = rig_.Start(arguments, environment);
    EXPECT_TRUE(WaitUntil([&] { return rig_.Sessions("k0") > before; }, 30));
    EXPECT_TRUE(tool->running());
    return tool;
  }
  // A second start ends with 0, and the running tool refreshes (and, on
  // the X display, shows its window) within the time the README gives.
  void ExpectSecondStartWakes(testsupport::ChildProcess& tool, bool onDisplay) {
    const int before = rig_.Sessions("k0");
    ASSERT_EQ(rig_.SecondStart(), 0);
    const auto woken = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return rig_.Sessions("k0") > before; }, kSecondStartShowsWithinSeconds));
    if (onDisplay) {
      const int left =
          kSecondStartShowsWithinSeconds -
          static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - woken).count());
      EXPECT_FALSE(WaitForWindow(kToolWindowTitle, tool.pid(), left > 0 ? left : 0).empty());
    }
    EXPECT_TRUE(tool.running());
  }

  ToolRig rig_;
};

TEST_F(ToolProgram, ShowArgumentAndTheSecondStart) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* platform;  // QT_QPA_PLATFORM as set before the start
    bool shown;
  };
  const Case cases[] = {
      {"SHOW", {"SHOW"}, nullptr, true},
      {"an argument containing SHOW", {"--SHOW--"}, nullptr, true},
      {"no argument", {}, nullptr, false},
      {"another argument", {"other"}, nullptr, false},
      {"SHOW and a second argument", {"SHOW", "other"}, nullptr, false},
      {"a platform already set stays", {"SHOW"}, "offscreen", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tool = StartListed(c.arguments, {{"QT_QPA_PLATFORM", c.platform}});
    EXPECT_EQ(!WaitForWindow(kToolWindowTitle, tool->pid(), c.shown ? 10 : 2).empty(), c.shown);
    const bool onDisplay = c.platform == nullptr;
    ExpectSecondStartWakes(*tool, onDisplay);
    if (!onDisplay) {
      EXPECT_TRUE(WaitForWindow(kToolWindowTitle, 0, 1).empty());
    }
  }
}

TEST_F(ToolProgram, WakeUpFileIsNeverFollowedNorTakenFromAnotherUserAndBlocksNobody) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  auto tool = StartListed({});
  const char* wake = "/tmp/tuvk-marovia-refresh";
  const std::string target = "/tmp/keytool-link-target";
  testsupport::WriteAll(target, std::string("keep"));
  ASSERT_EQ(symlink(target.c_str(), wake), 0);
  EXPECT_EQ(rig_.SecondStart(), 0);
  Pause(2500);
  EXPECT_EQ(testsupport::ReadAll(target), "keep");
  struct stat st;
  ASSERT_EQ(lstat(wake, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(WaitForWindow(kToolWindowTitle, tool->pid(), 0).empty());
  ASSERT_EQ(unlink(wake), 0);

  // The other user's file appears at the watched name already theirs.
  ASSERT_TRUE(testsupport::MoveInWhole(wake, std::string(), 0644, 65534));
  Pause(2500);
  EXPECT_EQ(access(wake, F_OK), 0);
  EXPECT_TRUE(WaitForWindow(kToolWindowTitle, tool->pid(), 0).empty());
  // Nor does it block: the second start wakes this user's tool through a
  // file of its own (a fresh look at its keys, then the window), and the
  // other user's file stays as it was.
  ExpectSecondStartWakes(*tool, true);
  ASSERT_EQ(lstat(wake, &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  const std::string own = std::string(wake) + "." + std::to_string(geteuid());
  EXPECT_TRUE(WaitUntil([&] { return access(own.c_str(), F_OK) != 0; }, 3));  // taken
  ASSERT_EQ(unlink(wake), 0);

  // Without it, the watch answers at the fixed name again.
  ExpectSecondStartWakes(*tool, true);
}

// Another user's files at both the fixed and the fallback name of the
// wake-up file, and no runtime folder: the second start cannot wake the
// running tool and says so in a dialog naming the file and the user, then
// ends with 1. With the user's runtime folder the file lies there and the
// second start wakes the tool.
TEST_F(ToolProgram, WakeUpNamesHeldByAnotherUserAreShownElseTheRuntimeFolderServes) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  auto tool = StartListed({});
  const std::string wake = "/tmp/tuvk-marovia-refresh";
  const std::string fallback = wake + "." + std::to_string(geteuid());
  for (const std::string& name : {wake, fallback}) {
    ASSERT_TRUE(testsupport::MoveInWhole(name, std::string(), 0666, 65534));
  }
  auto second = rig_.Start({});
  const std::string dialog = WaitForWindow("^提示$", second->pid(), 20);
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(second->wait(1000), -1) << "the dialog waits for the user";
  RunTool({"xdotool", "windowactivate", "--sync", dialog});
  RunTool({"xdotool", "key", "Return"});
  EXPECT_EQ(second->wait(10000), 1);
  EXPECT_TRUE(WaitForWindow(kToolWindowTitle, tool->pid(), 0).empty());
  for (const std::string& name : {wake, fallback}) {
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }

  // The running tool's watch looks at the runtime folder from its next round.
  ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
  ExpectSecondStartWakes(*tool, true);
  EXPECT_TRUE(WaitUntil([&] { return access("/run/user/0/tuvk-marovia-refresh", F_OK) != 0; }, 3));  // taken
  std::filesystem::remove_all("/run/user/0");
  for (const std::string& name : {wake, fallback}) unlink(name.c_str());
}

// Two tools started at the same moment (the client at a plugged key and the
// user, say) find each other: one of them ends with 0, the other stays and
// is the one a later start wakes.
TEST_F(ToolProgram, OfTwoStartedAtOnceOneStays) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto one = rig_.Start({}, {{"QT_QPA_PLATFORM", "offscreen"}});
    auto other = rig_.Start({}, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(WaitUntil([&] { return !one->running() || !other->running(); }, 30)) << "both stay";
    testsupport::ChildProcess& ended = one->running() ? *other : *one;
    testsupport::ChildProcess& stays = one->running() ? *one : *other;
    EXPECT_EQ(ended.wait(0), 0);
    ASSERT_TRUE(stays.running()) << "both ended";
    ExpectSecondStartWakes(stays, false);
    stays.kill();
  }
}

TEST_F(ToolProgram, PopupsAreStartedAtLoadOnlyWhenNotRunning) {
  const std::string folder = "/opt/apps/tuvk-marovia-native/";
  const char* const popups[] = {"TUVKMAROVIAPopWin", "TUVKMAROVIAPopWin_DEZO"};
  for (const char* popup : popups) {
    ASSERT_TRUE(testsupport::MoveInWhole(folder + popup, testsupport::ReadAllBytes(TUVK_POPUP_STAND_IN), 0755));
  }
  const auto starts = [&](const char* popup) {
    std::istringstream log(testsupport::ReadAll(folder + popup + ".log"));
    std::vector<int> pids;
    int pid = 0;
    std::string rest;
    while (log >> pid && std::getline(log, rest)) pids.push_back(pid);
    return pids;
  };
  // Listed: the tool is past its single-instance check before the second start.
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  auto tool = StartListed({});
  EXPECT_TRUE(WaitUntil([&] { return !starts(popups[0]).empty() && !starts(popups[1]).empty(); }, 20));
  // The second start loads the device core too: the pop-ups run.
  EXPECT_EQ(rig_.SecondStart(), 0);
  Pause(500);
  for (const char* popup : popups) {
    const std::vector<int> pids = starts(popup);
    EXPECT_EQ(pids.size(), 1u) << popup;
    for (int pid : pids) kill(pid, SIGTERM);
  }
}

class PluggedTool : public ToolProgram {
 protected:
  void SetUp() override {
    ToolProgram::SetUp();
    ASSERT_TRUE(bed_.ok()) << "not under umockdev's preload";
  }
  // The tool hears hot-plug events once libusb watches the testbed (its
  // event thread runs) and the callbacks are registered, shortly after the
  // first refresh; events before that are not heard.
  std::unique_ptr<testsupport::ChildProcess> StartListening() {
    auto tool = StartListed({});
    EXPECT_TRUE(WaitUntil([&] { return HasThread(tool->pid(), "libusb_event"); }, 20));
    Pause(500);  // from the watch to the registered callbacks
    return tool;
  }
  static bool HasThread(int pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    bool found = false;
    while (dirent* entry = dir && !found ? readdir(dir) : nullptr) {
      if (entry->d_name[0] == '.') continue;
      found = testsupport::ReadAll(tasks + "/" + entry->d_name + "/comm") == name + "\n";
    }
    if (dir) closedir(dir);
    return found;
  }
  UsbKeyBed bed_;
};

TEST_F(PluggedTool, ArrivalsStartTheClientAndPagesForEnterpriseKeysOnly) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  auto tool = StartListening();
  const std::string site = std::string("page ") + kBankSiteUrl;
  const std::string ebank = std::string("page ") + kEBankLoginUrl;
  struct Case {
    const char* what;
    const char* key;
    int productId;
    bool loginBank;
    bool loginEBank;
    std::vector<std::string> starts;
  };
  const std::string client = std::string("client ") + kClientStartScript;
  // The pages follow the settings as they are when the tool gets to them,
  // which on a loaded machine may be after the next case changed them: the
  // case that shows no page comes last.
  const Case cases[] = {
      {"enterprise key, both pages", "k1", 0x7007, true, true, {client, site, ebank}},
      {"direct-link key", "k2", 0x700B, true, true, {}},
      {"enterprise key, no pages", "k3", 0x7007, false, false, {client}},
  };
  int number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rig_.Settings(c.loginBank, c.loginEBank));
    const std::vector<std::string> before = rig_.Starts();
    ASSERT_TRUE(rig_.PlugKey(c.key, c.productId == 0x7007 ? "7007" : "700b"));
    const int sessions = rig_.Sessions(c.key);
    ASSERT_TRUE(bed_.Plug(++number, 0x1677, c.productId));
    // A refresh opens the new key (a second to hear it, a second to settle,
    // then the refresh; more on a loaded machine).
    EXPECT_TRUE(WaitUntil([&] { return rig_.Sessions(c.key) > sessions; }, 30));
    WaitUntil([&] { return rig_.Starts().size() >= before.size() + c.starts.size(); }, 10);
    Pause(2000);
    const std::vector<std::string> all = rig_.Starts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before.size()), all.end()), c.starts);
  }
  EXPECT_TRUE(tool->running());
  EXPECT_EQ(testsupport::ZombieChildren(tool->pid()), 0);
}

TEST_F(PluggedTool, AUeventWithoutAnOpenableKeyStartsNothing) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  ASSERT_TRUE(rig_.Settings(true, true));
  auto tool = StartListening();
  const int sessions = rig_.Sessions("k0");
  ASSERT_TRUE(bed_.Plug(2, 0x1677, 0x7007));
  // Five refreshes, each reopening the listed key, then nothing.
  EXPECT_TRUE(WaitUntil([&] { return rig_.Sessions("k0") >= sessions + 5; }, 12));
  Pause(2500);
  EXPECT_EQ(rig_.Sessions("k0"), sessions + 5);
  EXPECT_TRUE(rig_.Starts().empty());
}

TEST_F(PluggedTool, EitherKeyLeavingRemovesThePinCacheAndRefreshes) {
  // In the testbed before the start: their removal is heard.
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  ASSERT_TRUE(rig_.PlugKey("k1", "700b"));
  ASSERT_TRUE(bed_.Plug(2, 0x1677, 0x7007));
  ASSERT_TRUE(bed_.Plug(3, 0x1677, 0x700B));
  auto tool = StartListening();
  struct Case {
    const char* what;
    const char* key;
    int number;
    const char* staying;  // a key still plugged, reopened by the refresh
  };
  const Case cases[] = {{"direct-link key, the other stays", "k1", 3, "k0"}, {"enterprise key", "k0", 2, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UKeyPin cached;
    cached = "12345678";
    ASSERT_EQ(write_to_shm(cached, ByteArray("TUVK0000000000000001")), 0);
    ASSERT_TRUE(PinCachePresent());
    const int sessions = c.staying ? rig_.Sessions(c.staying) : 0;
    ASSERT_TRUE(rig_.emulator.unplug(c.key));
    ASSERT_TRUE(bed_.Pull(c.number));
    EXPECT_TRUE(WaitUntil([] { return !PinCachePresent(); }, 3));
    if (c.staying) {
      EXPECT_TRUE(WaitUntil([&] { return rig_.Sessions(c.staying) > sessions; }, 3));
    }
  }
  EXPECT_TRUE(tool->running());
}

}  // namespace

namespace {

class TrayTool : public PluggedTool {
 protected:
  void SetUp() override {
    PluggedTool::SetUp();
    ASSERT_TRUE(tray_.ok());
  }
  static std::vector<std::string> VisibleWindows(pid_t pid) {
    std::vector<std::string> ids;
    std::istringstream lines(RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    for (std::string id; std::getline(lines, id);) ids.push_back(id);
    return ids;
  }
  // The tray menu's "退出", its second (last) item, clicked once the menu
  // shows: a window of the tool's besides the icon. A click rather than the
  // keys, which would be lost while the menu has not taken the keyboard yet.
  void QuitFromTheTray(const std::string& icon, pid_t pid) {
    const std::vector<std::string> before = VisibleWindows(pid);
    RunTool({"xdotool", "mousemove", "--window", icon, "6", "6", "click", "3"});
    std::string menu;
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const std::string& id : VisibleWindows(pid))
            if (std::find(before.begin(), before.end(), id) == before.end()) menu = id;
          return !menu.empty();
        },
        10));
    int width = 0;
    int height = 0;
    std::istringstream shell(RunTool({"xdotool", "getwindowgeometry", "--shell", menu}));
    for (std::string line; std::getline(shell, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    ASSERT_GT(height, 0);
    RunTool({"xdotool", "mousemove", "--window", menu, std::to_string(width / 2),
             std::to_string(height * 3 / 4), "click", "1"});
  }
  testdesktop::SystemTray tray_;
};

TEST_F(TrayTool, QuitEndsWithZeroWithinTwoSeconds) {
  ASSERT_TRUE(rig_.PlugKey("k0", "7007"));
  for (bool arrival : {false, true}) {
    SCOPED_TRACE(arrival ? "during an arrival's sleep" : "while libusb waits");
    auto tool = StartListening();
    const std::string icon = tray_.WaitForIcon(20);
    ASSERT_FALSE(icon.empty());
    if (arrival) {
      // No key opens for it: the arrival keeps refreshing, a second apart.
      const int sessions = rig_.Sessions("k0");
      ASSERT_TRUE(bed_.Plug(2, 0x1677, 0x7007));
      ASSERT_TRUE(WaitUntil([&] { return rig_.Sessions("k0") > sessions; }, 10));
    }
    QuitFromTheTray(icon, tool->pid());
    EXPECT_EQ(tool->wait(2000), 0);
  }
}

}  // namespace
