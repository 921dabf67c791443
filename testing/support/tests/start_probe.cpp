// The start probe sees what a careless start hands on: a descriptor, a
// blocked or an ignored signal, a umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "StartProbe.h"
#include "TestSupport.h"

namespace {

using testsupport::StartProbeReport;

// The probe started by a plain fork and exec that keeps everything of this
// process's (what the careless starts do), after `change` ran in the child.
template <typename Change>
StartProbeReport StartCarelessly(const std::string& strOut, Change change) {
  const pid_t pid = fork();
  if (pid == 0) {
    change();
    setenv("TUVK_START_PROBE_OUT", strOut.c_str(), 1);
    const std::string strProbe = testsupport::StartProbePath();
    execl(strProbe.c_str(), strProbe.c_str(), "https://example.invalid/", static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 fails the check in the parent.
    _exit(127);
  }
  int nStatus = -1;
  waitpid(pid, &nStatus, 0);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "status " << nStatus;
  return testsupport::ReadStartProbeReport(strOut);
}

TEST(StartProbe, FromTheSessionItHasNothingButItsStreamsAndTheGivenUmask) {
  // Two values, so that a umask that is fixed or merely inherited cannot pass for both.
  for (mode_t nMask : {022, 027}) {
    const StartProbeReport report = testsupport::StartProbeFromSession(nMask);
    ASSERT_TRUE(report.bRead);
    EXPECT_TRUE(report.vecFds.empty()) << testsupport::DescribeStartProbe(report);
    // Sixteen hex digits, one bit per signal; all zeros means no signal is blocked.
    EXPECT_EQ(report.strSigBlk, "0000000000000000");
    EXPECT_EQ(report.strSigIgn, "0000000000000000");
    // The probe prints the umask in octal, so base 8 is needed: "0022" gives 18, which is 022.
    EXPECT_EQ(std::stoul(report.strUmask, nullptr, 8), nMask);
  }
}

TEST(StartProbe, SeesWhatACarelessStartHandsOn) {
  const testsupport::ScratchDir dir;
  const StartProbeReport clean = testsupport::StartProbeFromSession(022);
  struct Case {
    const char* pszName;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)();
  };
  const Case cases[] = {
      {"a descriptor", [] { open("/dev/null", O_RDONLY); }},
      {"a blocked signal",
       [] {
         // A blocked mask outlives exec. On x86 Linux SIGUSR1 is 10, so bit 9 is set and the probe
         // reports 0000000000000200.
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, SIGUSR1);
         sigprocmask(SIG_BLOCK, &set, nullptr);
       }},
      {"an ignored signal", [] { signal(SIGPIPE, SIG_IGN); }},
      {"a private umask", [] { umask(077); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    // No folder has this name, so the probe uses it as the file itself; each later case renames
    // its report over the previous one.
    const std::string strOut = dir.path() + "/report";
    const StartProbeReport report = StartCarelessly(strOut, [&c] {
      // First brings the child to the state of the clean start, whatever the test runner handed
      // down. Otherwise an inherited descriptor or signal setting could make the reports differ
      // without the change under test.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Ignored signals stay ignored across exec, so each is set back to default; the calls for
      // SIGKILL and SIGSTOP just fail.
      for (int nSignal = 1; nSignal < NSIG; ++nSignal) signal(nSignal, SIG_DFL);
      umask(022);
      // Must come last, or the resets above would undo it.
      c.change();
    });
    ASSERT_TRUE(report.bRead);
    // One differing field is enough, as each case changes a single thing.
    const bool bSame = report.vecFds == clean.vecFds && report.strSigBlk == clean.strSigBlk &&
                       report.strSigIgn == clean.strSigIgn && report.strUmask == clean.strUmask;
    EXPECT_FALSE(bSame) << testsupport::DescribeStartProbe(report);
  }
}

}  // namespace
