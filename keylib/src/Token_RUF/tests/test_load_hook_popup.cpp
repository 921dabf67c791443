// The load hook against stand-in pop-up programs in the (private) install
// folder: each started once, detached in a session of its own, no zombie
// left behind, not started again while it runs; nothing when none is
// installed. Started from a dirty host (the browser client with its private
// umask, any PKCS#11 host), the start probe in place of the pop-ups gets
// what the same probe started from the user's session gets.

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramStart.h"
#include "StartProbe.h"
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
    // No terminal's hang-up reaches it; SIGHUP is at its default, as for
    // any program started from the session.
    EXPECT_EQ(starts[0].hangupIgnored, 0) << program;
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

// The host dirty in every way a host can be (descriptors without
// close-on-exec, a blocked signal, ignored and handled ones) loads the
// delivered SKF library, whose load hook starts the pop-ups with its own
// copy of the program start: inside the browser client, with its private
// umask 077 over the user's 022 kept the client's way (by this program's
// copy); inside a PKCS#11 host, with its own umask 027, which is the user's.
TEST_F(LoadHook, ThePopupsGetWhatTheSessionGivesThem) {
  struct Case {
    const char* name;
    mode_t userMask;
    bool privateUmask;
  };
  for (const Case& c : {Case{"inside the client", 022, true}, Case{"inside a PKCS#11 host", 027, false}}) {
    SCOPED_TRACE(c.name);
    const testsupport::StartProbeReport session = testsupport::StartProbeFromSession(c.userMask);
    ASSERT_TRUE(session.bRead);
    for (const char* program : kPrograms) {
      ASSERT_TRUE(testsupport::MoveInWhole(kFolder + program,
                                           testsupport::ReadAllBytes(testsupport::StartProbePath()), 0755));
    }
    testsupport::ScratchDir reports("load-hook-probe");
    const int result = testsupport::RunInChild([&] {
      testsupport::DirtyThisProcessForStartProbe();
      umask(c.userMask);
      if (c.privateUmask) {
        programstart::RecordUserUmask(c.userMask);
        umask(077);
      }
      setenv("TUVK_START_PROBE_OUT", reports.path().c_str(), 1);
      // The pop-ups are orphans: this process is their reaper here.
      if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
      if (dlopen(TUVK_SKF_LIBRARY, RTLD_NOW | RTLD_LOCAL) == nullptr) return 13;
      for (int ended = 0; ended < 2; ++ended) {
        int status = -1;
        while (wait(&status) < 0)
          if (errno != EINTR) return 11;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 12;
      }
      return 0;
    });
    ASSERT_EQ(result, 0);
    const auto found = testsupport::ReadStartProbeReports(reports.path());
    ASSERT_EQ(found.size(), 2u);
    for (const testsupport::StartProbeReport& report : found)
      EXPECT_EQ(testsupport::DescribeStartProbe(report), testsupport::DescribeStartProbe(session));
  }
}

TEST_F(LoadHook, NothingInstalledNothingStarted) {
  checkdll_load();
  EXPECT_EQ(zombieChildren(), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child at all
  for (const char* program : kPrograms) EXPECT_TRUE(startsOf(program).empty());
}

}  // namespace
