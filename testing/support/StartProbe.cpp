/*
 * Starts the probe from a clean state, reads back the text report it writes, and can put the
 * calling process into a deliberately dirty state for comparison. The report's path goes to the
 * probe through the environment, and the lines of the file end up in a StartProbeReport whose
 * bRead tells a complete report from none. DirtyStarter saves the signal state it changes and puts
 * it back when it is destroyed, so it has to outlive the starts under test.
 */
#include "StartProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string StartProbePath() { return TUVK_START_PROBE; }

StartProbeReport ReadStartProbeReport(const std::string& strPath) {
  StartProbeReport report;
  std::ifstream in(strPath);
  if (!in) return report;
  std::string strLine;
  while (std::getline(in, strLine)) {
    if (strLine.rfind("fd ", 0) == 0) {
      report.vecFds.push_back(strLine);
    } else if (strLine.rfind("SigBlk ", 0) == 0) {
      report.strSigBlk = strLine.substr(7);
    } else if (strLine.rfind("SigIgn ", 0) == 0) {
      report.strSigIgn = strLine.substr(7);
    } else if (strLine.rfind("umask ", 0) == 0) {
      // Only this line sets bRead, so a file without a umask line counts as no report, whatever
      // else was parsed from it.
      report.strUmask = strLine.substr(6);
      report.bRead = true;
    }
  }
  return report;
}

std::vector<StartProbeReport> ReadStartProbeReports(const std::string& strFolder) {
  std::vector<StartProbeReport> vecReports;
  DIR* pDir = opendir(strFolder.c_str());
  if (pDir == nullptr) return vecReports;
  while (dirent* pEntry = readdir(pDir)) {
    const std::string strName = pEntry->d_name;
    // Names holding ".tmp-" are left out. The rest come in readdir's order, which is not sorted.
    if (strName.rfind("probe-", 0) == 0 && strName.find(".tmp-") == std::string::npos)
      vecReports.push_back(ReadStartProbeReport(strFolder + "/" + strName));
  }
  closedir(pDir);
  return vecReports;
}

StartProbeReport StartProbeFromSession(mode_t nUmask) {
  char szFolder[] = "/tmp/start-probe-XXXXXX";
  if (mkdtemp(szFolder) == nullptr) return {};
  const std::string strOut = std::string(szFolder) + "/report";
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 3; fd < 4096; ++fd) close(fd);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive exec, so both are reset in the child; handled
    // signals would fall back to the default anyway.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int nSignal = 1; nSignal < NSIG; ++nSignal) signal(nSignal, SIG_DFL);
    umask(nUmask);
    setenv("TUVK_START_PROBE_OUT", strOut.c_str(), 1);
    const std::string strProbe = StartProbePath();
    execl(strProbe.c_str(), strProbe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int nStatus = 0;
  // The exit status is not used: a probe that could not start shows up as a report with bRead
  // false.
  if (pid > 0) waitpid(pid, &nStatus, 0);
  StartProbeReport report = ReadStartProbeReport(strOut);
  unlink(strOut.c_str());
  rmdir(szFolder);
  return report;
}

std::string DescribeStartProbe(const StartProbeReport& report) {
  std::ostringstream text;
  if (!report.bRead) return "no report";
  for (const std::string& strFd : report.vecFds) text << strFd << "; ";
  text << "SigBlk " << report.strSigBlk << ", SigIgn " << report.strSigIgn << ", umask " << report.strUmask;
  return text.str();
}

namespace {
// Does nothing on purpose: a handled signal returns to its default on exec, while an ignored one
// stays ignored.
void OnProbeSignal(int) {}
}  // namespace

void DirtyThisProcessForStartProbe() {
  // Never undone: the child ends with it.
  new DirtyStarter();
}

DirtyStarter::DirtyStarter() {
  m_fds[0] = open("/dev/null", O_RDONLY);
  // If socketpair fails, the -1 values remain and the destructor skips them.
  int pair[2] = {-1, -1};
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  m_fds[1] = pair[0];
  m_fds[2] = pair[1];
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &m_oldMask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &m_oldPipe);
  sigaction(SIGQUIT, &ignore, &m_oldQuit);
  // The C library refuses its own signals: the kernel's call (handler,
  // flags, restorer, mask; SIG_IGN is 1).
  unsigned long ignore32[4] = {1, 0, 0, 0};
  // The last argument is the size of the kernel's signal mask in bytes: 64 signals, one bit each.
  syscall(SYS_rt_sigaction, 32, ignore32, m_old32, 8UL);
  struct sigaction handled {};
  handled.sa_handler = OnProbeSignal;
  sigaction(SIGUSR2, &handled, &m_oldUsr2);
  sigaction(SIGTERM, &handled, &m_oldTerm);
}

DirtyStarter::~DirtyStarter() {
  sigaction(SIGTERM, &m_oldTerm, nullptr);
  sigaction(SIGUSR2, &m_oldUsr2, nullptr);
  syscall(SYS_rt_sigaction, 32, m_old32, nullptr, 8UL);
  sigaction(SIGQUIT, &m_oldQuit, nullptr);
  sigaction(SIGPIPE, &m_oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  for (const int fd : m_fds)
    if (fd >= 0) close(fd);
}

}  // namespace testsupport
