// The load hook against stand-in pop-up programs in the (private) install
// folder: each started once, detached in a session of its own, no zombie
// left behind, not started again while it runs; nothing when none is
// installed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "TokenApi.h"

namespace {

const std::string kFolder = "/opt/apps/tuvk-marovia-native/";
const char* const kPrograms[] = {"TUVKMAROVIAPopWin", "TUVKMAROVIAPopWin_DEZO"};

struct Start {
  int pid = 0;
  int session = 0;
  int hangupIgnored = 0;
  std::string output;
};

std::vector<Start> startsOf(const std::string& program) {
  std::vector<Start> starts;
  std::ifstream log(kFolder + program + ".log");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Start s;
    fields >> s.pid >> s.session >> s.hangupIgnored >> s.output;
    starts.push_back(s);
  }
  return starts;
}

int zombieChildren() { return testsupport::ZombieChildren(getpid()); }

class LoadHook : public ::testing::Test {
 protected:
  void installStandIns() {
    for (const char* program : kPrograms) {
      const std::string target = kFolder + program;
      ASSERT_TRUE(testsupport::MoveInWhole(target, testsupport::ReadAllBytes(TUVK_POPUP_STAND_IN), 0755)) << target;
    }
  }
  void waitForBothStarts() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((startsOf(kPrograms[0]).empty() || startsOf(kPrograms[1]).empty()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void TearDown() override {
    for (const char* program : kPrograms) {
      for (const Start& s : startsOf(program)) kill(s.pid, SIGTERM);
      unlink((kFolder + program).c_str());
      unlink((kFolder + program + ".log").c_str());
    }
    // Orphaned pop-ups may have come to this process (the namespace's first).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(-1, nullptr, WNOHANG) >= 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST_F(LoadHook, StartsEachPopupOnceInASessionOfItsOwn) {
  installStandIns();
  checkdll_load();
  EXPECT_EQ(zombieChildren(), 0);
  waitForBothStarts();

  for (const char* program : kPrograms) {
    const std::vector<Start> starts = startsOf(program);
    ASSERT_EQ(starts.size(), 1u) << program;
    EXPECT_EQ(starts[0].session, starts[0].pid) << program;
    EXPECT_NE(starts[0].session, getsid(0)) << program;
    EXPECT_EQ(starts[0].hangupIgnored, 1) << program;
    EXPECT_EQ(starts[0].output, "/dev/null") << program;
  }

  // While they run, loading again starts nothing.
  checkdll_load();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const char* program : kPrograms) EXPECT_EQ(startsOf(program).size(), 1u) << program;
  EXPECT_EQ(zombieChildren(), 0);
}

// Without a readable process list the hook cannot tell whether the pop-ups
// run: it starts them, since a pop-up that never started would leave every
// PIN request unanswered.
TEST_F(LoadHook, StartsThePopupsWhenTheProcessListCannotBeRead) {
  installStandIns();
  const int status = testsupport::RunInChild([] {
    if (!testsupport::MakeProcUnreadable()) return 3;
    checkdll_load();
    return 0;
  });
  ASSERT_NE(status, 3) << "/proc could not be made unreadable";
  ASSERT_EQ(status, 0);
  waitForBothStarts();
  for (const char* program : kPrograms) EXPECT_EQ(startsOf(program).size(), 1u) << program;
}

TEST_F(LoadHook, NothingInstalledNothingStarted) {
  checkdll_load();
  EXPECT_EQ(zombieChildren(), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child at all
  for (const char* program : kPrograms) EXPECT_TRUE(startsOf(program).empty());
}

}  // namespace
