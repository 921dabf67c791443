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

// Makes this process (a forked child of the test) start programs from a
// dirty state, as the client and a key library's hosts do: descriptors
// above 2 without close-on-exec (a file, a socket pair), SIGUSR1 blocked,
// SIGPIPE, SIGQUIT and the C library's own signal 32 ignored, SIGUSR2 and
// SIGTERM handled. The umask is the caller's business.
void DirtyThisProcessForStartProbe();

// The same dirty state for the life of the object, for a test that starts
// programs through the system's code in its own process (an update or a
// repair run in the test): the blocked signal in this thread and the
// threads started from it; all of it undone at the end.
class DirtyStarter {
 public:
  DirtyStarter();
  ~DirtyStarter();
  DirtyStarter(const DirtyStarter&) = delete;
  DirtyStarter& operator=(const DirtyStarter&) = delete;

 private:
  int m_fds[3] = {-1, -1, -1};
  sigset_t m_oldMask {};
  struct sigaction m_oldPipe {}, m_oldQuit {}, m_oldUsr2 {}, m_oldTerm {};
  unsigned long m_old32[4] = {0, 0, 0, 0};
};

}  // namespace testsupport
