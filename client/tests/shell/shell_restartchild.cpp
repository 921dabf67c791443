// The restart's child: whatever moment the process it was forked from ends
// at, the start script runs, and the child is never ended by the signal
// that told it of that end.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "RestartChild.h"
#include "TestSupport.h"

namespace {

void SleepMs(int nMs) {
  timespec pause{nMs / 1000, (nMs % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

TEST(RestartChild, TheScriptRunsWhateverMomentTheOldProcessEndsAt) {
  // The orphaned child comes to this process, which sees how it ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const testsupport::ScratchDir dir;
  const struct {
    const char* pszName;
    int nPauseBeforeWaitMs;  // the child's, after its death signal is armed
    int nParentLivesMs;      // how long the old process lives on after the fork
  } cases[] = {
      {"the old process ends at once", 0, 0},
      {"it ends after the child armed its death signal, before the wait", 400, 100},
      {"it ends while the child waits", 0, 300},
  };
  int nCase = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string strOut = dir.path() + "/ran-" + std::to_string(nCase++);
    const pid_t old = fork();
    ASSERT_GE(old, 0);
    if (old == 0) {
      // The file's name goes to the shell as its argument, not as script text.
      std::string strShell = "bash", strDashC = "-c", strCommand = "echo ran > \"$1\"", strName = "bash", strFile = strOut;
      char* argv[] = {&strShell[0], &strDashC[0], &strCommand[0], &strName[0], &strFile[0], nullptr};
      RestartPlan plan = MakeRestartPlan(argv);
      plan.nPauseBeforeWaitMs = c.nPauseBeforeWaitMs;
      if (ForkRestartChild(plan) < 0) _exit(2);
      SleepMs(c.nParentLivesMs);
      _exit(0);
    }
    int nStatus = -1;
    ASSERT_EQ(waitpid(old, &nStatus, 0), old);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    // The child (then the shell it became) is this process's now.
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
      ended = waitpid(-1, &nStatus, WNOHANG);
      if (ended == 0) SleepMs(50);
    }
    ASSERT_GT(ended, 0) << "the restart's child did not end within 10 s";
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
        << (WIFSIGNALED(nStatus) ? "ended by signal " + std::to_string(WTERMSIG(nStatus))
                                 : "status " + std::to_string(nStatus));
    EXPECT_EQ(testsupport::ReadAll(strOut), "ran\n");
  }
}

}  // namespace
