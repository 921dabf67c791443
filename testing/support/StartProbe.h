#pragma once
// The start probe (start_probe.c): a compiled program that stands in for a
// program the system starts and reports what it inherited. A test points
// TUVK_START_PROBE_OUT at a file or folder, has the system start the probe
// (as xdg-open, an installer, a pop-up ...), and compares the report with
// the one of the same probe started from the test's own session.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct StartProbeReport {
  std::vector<std::string> vecFds;  // "fd <n> <target>" for each descriptor above 2
  std::string strSigBlk;            // /proc status lines, as hex text
  std::string strSigIgn;
  std::string strUmask;             // octal, four digits
  bool bRead = false;               // a report was found and parsed
};

// The built probe's path.
std::string StartProbePath();
// Reads one report file.
StartProbeReport ReadStartProbeReport(const std::string& strPath);
// Every report in a folder the probe wrote into (one per start).
std::vector<StartProbeReport> ReadStartProbeReports(const std::string& strFolder);
// The probe started from this process the way a user's session starts a
// program: nothing but descriptors 0-2, no blocked or ignored signals, with
// umask nUmask. The report it writes.
StartProbeReport StartProbeFromSession(mode_t nUmask);
// A text for a failed comparison.
std::string DescribeStartProbe(const StartProbeReport& report);

// For tests that start programs through the system's code inside the test
// process: while it lives, this process holds what a running client holds
// when it starts a program, so that a start that hands any of it on shows
// in the probe's report: a descriptor without close-on-exec (/dev/urandom,
// as WebKit's), SIGPIPE and SIGQUIT ignored, SIGUSR2 blocked in this thread
// and the threads started from it (as in GLib's worker threads).
class DirtyStarter {
 public:
  DirtyStarter();
  ~DirtyStarter();
  DirtyStarter(const DirtyStarter&) = delete;
  DirtyStarter& operator=(const DirtyStarter&) = delete;

 private:
  int m_fd = -1;
  struct sigaction m_oldPipe {};
  struct sigaction m_oldQuit {};
  sigset_t m_oldMask {};
};

}  // namespace testsupport
