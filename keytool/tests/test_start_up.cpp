// The tool's start-up decisions in-process: the SHOW argument, the platform
// plug-in, pidof's output, both sides of the wake-up file in the private
// /tmp, and what the programs the tool starts (the client at a plugged key,
// a bank page) get of the tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Detached.h"
#include "SingleInstance.h"
#include "StartOptions.h"
#include "StartProbe.h"
#include "TestSupport.h"

namespace {

TEST(StartUp, ShowOnlyForExactlyOneArgumentContainingShow) {
  struct Case {
    std::vector<const char*> arguments;
    bool shown;
  };
  const Case cases[] = {
      {{"SHOW"}, true},          {{"--SHOW--"}, true}, {{}, false},
      {{"show"}, false},         {{"other"}, false},   {{"SHOW", "other"}, false},
      {{"other", "SHOW"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tuvk_marovia_USBKeyTools"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string shown;
    for (const char* a : c.arguments) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    argv.push_back(nullptr);
    EXPECT_EQ(ShowRequested(static_cast<int>(argv.size()) - 1, argv.data()), c.shown);
  }
}

TEST(StartUp, X11UnlessAPlatformIsChosen) {
  {
    testsupport::ScopedEnv unset("QT_QPA_PLATFORM", nullptr);
    UseX11UnlessChosen();
    EXPECT_STREQ(getenv("QT_QPA_PLATFORM"), "xcb");
  }
  testsupport::ScopedEnv chosen("QT_QPA_PLATFORM", "offscreen");
  UseX11UnlessChosen();
  EXPECT_STREQ(getenv("QT_QPA_PLATFORM"), "offscreen");
}

TEST(StartUp, ProcessIdsOfAPidofLine) {
  struct Case {
    const char* line;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"4242\n", {4242}},   {"17 4242 9\n", {17, 4242, 9}}, {"17 4242", {17, 4242}},
      {"", {}},             {"\n", {}},                     {"12 34\n56", {12, 34}},
      {"010 9", {10, 9}},  // decimal, not octal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<int> ids;
    getThreadIDList(c.line, ids);
    EXPECT_EQ(ids, c.ids);
  }
}

// A copy of this process (same name) that runs as `uid` until killed.
class NamesakeProcess {
public:
  explicit NamesakeProcess(uid_t uid) {
    pid_ = fork();
    if (pid_ == 0) {
      if (setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0) {
        for (;;) pause();
      }
      _exit(126);
    }
  }
  ~NamesakeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  // Running as the user asked for.
  bool ready(uid_t uid) const {
    struct stat st;
    const std::string folder = "/proc/" + std::to_string(pid_);
    for (int i = 0; i < 500; ++i) {
      if (stat(folder.c_str(), &st) == 0 && st.st_uid == uid) return true;
      usleep(10000);
    }
    return false;
  }

private:
  pid_t pid_ = -1;
};

std::string OwnProgramName() {
  char exe[4096] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return std::string();
  const std::string path = exe;
  return path.substr(path.rfind('/') + 1);
}

TEST(StartUp, AnotherInstanceIsAnEarlierOneThanOurselves) {
  // pidof sees only this test's processes (private PID namespace).
  const std::string name = OwnProgramName();
  ASSERT_FALSE(name.empty());
  EXPECT_FALSE(isProcessExist(name.c_str(), static_cast<int>(getpid())));
  EXPECT_FALSE(isProcessExist("no-such-program-here", 0));
  // Of two tools started at once each finds the other; only the later one
  // gives way, so one of them stays.
  NamesakeProcess later(geteuid());
  ASSERT_TRUE(later.ready(geteuid()));
  EXPECT_FALSE(isProcessExist(name.c_str(), static_cast<int>(getpid())));
  EXPECT_TRUE(isProcessExist(name.c_str(), later.pid()));
}

// What isProcessExist answers in a new process of that name running as
// `uid`: 1 another instance, 0 none, anything else a failed run.
int AnotherInstanceSeenAs(uid_t uid, const std::string& name) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    _exit(isProcessExist(name.c_str(), static_cast<int>(getpid())) ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StartUp, AnotherUsersInstanceIsNotThisUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string name = OwnProgramName();
  ASSERT_FALSE(name.empty());
  const uid_t user = 65533;
  // This test (root) and another user's tool, both started first: the
  // user's own start goes on.
  NamesakeProcess other(65534);
  ASSERT_TRUE(other.ready(65534));
  EXPECT_EQ(AnotherInstanceSeenAs(user, name), 0);
  // The user's own earlier instance counts.
  NamesakeProcess mine(user);
  ASSERT_TRUE(mine.ready(user));
  EXPECT_EQ(AnotherInstanceSeenAs(user, name), 1);
}

// The tool dirty in every way a process can be (descriptors without
// close-on-exec, a blocked signal, ignored and handled ones): the client it
// starts at a plugged key (startsh, the plug-in monitor's start; the start
// script, run by bash, execs the start probe: bash hands on what it got)
// and the page opener get what they get from the user's session, under the
// tool's own umask, which is the user's.
TEST(StartUp, StartedProgramsGetWhatTheSessionGivesThem) {
  testsupport::ScratchDir dir;
  const std::string script = kClientStartScript;
  ASSERT_EQ(testsupport::RunProgram({"mkdir", "-p", script.substr(0, script.rfind('/'))}, "", nullptr), 0);
  ASSERT_TRUE(testsupport::MoveInWhole(script, "exec " + testsupport::StartProbePath() + "\n", 0755));
  const std::string bin = dir.file("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::MoveInWhole(bin + "/xdg-open", testsupport::ReadAllBytes(testsupport::StartProbePath()), 0755));
  struct Case {
    const char* name;
    void (*start)();
  };
  const Case cases[] = {
      {"the client at a plugged key", [] { startsh(); }},
      {"a bank page", [] { StartDetached(QStringLiteral("xdg-open"), {QStringLiteral("https://bank.example/")}); }},
  };
  int row = 0;
  for (const mode_t userMask : {mode_t{022}, mode_t{027}}) {
    const testsupport::StartProbeReport session = testsupport::StartProbeFromSession(userMask);
    ASSERT_TRUE(session.bRead);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (userMask == 022 ? ", umask 022" : ", umask 027"));
      const std::string reports = dir.file("reports-" + std::to_string(++row));
      ASSERT_EQ(mkdir(reports.c_str(), 0755), 0);
      const int result = testsupport::RunInChild([&] {
        testsupport::DirtyThisProcessForStartProbe();
        umask(userMask);
        setenv("TUVK_START_PROBE_OUT", reports.c_str(), 1);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        // The started program is an orphan: this process is its reaper here.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
        c.start();
        int status = -1;
        while (wait(&status) < 0)
          if (errno != EINTR) return 11;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 12;
      });
      ASSERT_EQ(result, 0);
      const auto found = testsupport::ReadStartProbeReports(reports);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(testsupport::DescribeStartProbe(found[0]), testsupport::DescribeStartProbe(session));
    }
  }
  unlink(script.c_str());
}

TEST(StartUp, WakeUpFileThroughNoLinkAndOnlyOfThisUser) {
  testsupport::ScratchDir dir;
  const std::string wake = dir.file("refresh");
  const std::string target = dir.file("target");

  // Made without truncating, readable by the user only, taken once.
  ASSERT_TRUE(CreateWakeUpFile(wake.c_str()));
  struct stat st;
  ASSERT_EQ(stat(wake.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  testsupport::WriteAll(wake, std::string("held"));
  ASSERT_TRUE(CreateWakeUpFile(wake.c_str()));
  EXPECT_EQ(testsupport::ReadAll(wake), "held");
  EXPECT_TRUE(TakeWakeUpFile(wake.c_str()));
  EXPECT_NE(access(wake.c_str(), F_OK), 0);
  EXPECT_FALSE(TakeWakeUpFile(wake.c_str()));

  // A link at the name: neither side follows it.
  testsupport::WriteAll(target, std::string("keep"));
  ASSERT_EQ(symlink(target.c_str(), wake.c_str()), 0);
  EXPECT_FALSE(CreateWakeUpFile(wake.c_str()));
  EXPECT_FALSE(TakeWakeUpFile(wake.c_str()));
  EXPECT_EQ(testsupport::ReadAll(target), "keep");
  ASSERT_EQ(lstat(wake.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(unlink(wake.c_str()), 0);

  // Another user's file, and a folder, stay where they are.
  ASSERT_TRUE(testsupport::MoveInWhole(wake, std::string(), 0644, 65534));
  EXPECT_FALSE(TakeWakeUpFile(wake.c_str()));
  EXPECT_EQ(access(wake.c_str(), F_OK), 0);
  ASSERT_EQ(unlink(wake.c_str()), 0);
  ASSERT_EQ(mkdir(wake.c_str(), 0700), 0);
  EXPECT_FALSE(TakeWakeUpFile(wake.c_str()));
  EXPECT_EQ(access(wake.c_str(), F_OK), 0);
}

}  // namespace
