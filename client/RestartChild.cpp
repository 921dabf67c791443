#include "RestartChild.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

sigset_t g_originalMask;

// Only wakes the wait; the parent's pid decides.
void OnTerm(int) {}

// Output without stdio: the parent's buffers are copied into the child and
// must never be flushed twice.
void Put(const char* psz) {
  ssize_t nLeft = static_cast<ssize_t>(strlen(psz));
  while (nLeft > 0) {
    const ssize_t n = write(STDOUT_FILENO, psz, static_cast<size_t>(nLeft));
    if (n <= 0) return;
    psz += n;
    nLeft -= n;
  }
}

// A line put together before it is written with one write(): the parent
// may be writing to the same pipe at the same moment, and a line written in
// pieces would come out cut by the parent's.
class Line {
 public:
  Line& Add(const char* psz) {
    while (*psz != '\0' && m_nLength < sizeof(m_sz) - 1) m_sz[m_nLength++] = *psz++;
    m_sz[m_nLength] = '\0';
    return *this;
  }
  Line& Add(long nValue) {
    char szDigits[24];
    char* p = szDigits + sizeof(szDigits);
    *--p = '\0';
    const bool bNegative = nValue < 0;
    unsigned long n = bNegative ? 0UL - static_cast<unsigned long>(nValue)
                                : static_cast<unsigned long>(nValue);
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    if (bNegative) *--p = '-';
    return Add(p);
  }
  void Put() const { ::Put(m_sz); }

 private:
  char m_sz[256] = {};
  size_t m_nLength = 0;
};

void PutError(const char* pszWhat, int nError) {
  Line().Add(pszWhat).Add(": errno ").Add(static_cast<long>(nError)).Add("\n").Put();
}

// The new instance must not keep the old one's X, D-Bus, lock or log
// descriptors; neither may this child while it waits, or the old
// connections would outlive the old process.
void CloseInherited(int nMaxFd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  for (int fd = 3; fd < nMaxFd; ++fd) close(fd);
}

// The new instance gets no death signal tied to whoever reaps this child
// now; the program start gives it nothing of this child's (descriptors,
// signal mask and handlers) and the user's umask.
[[noreturn]] void Exec(const RestartPlan& plan) {
  prctl(PR_SET_PDEATHSIG, 0);
  // The parent's death signal may still be pending (the parent ended before
  // the wait took it): ignoring it discards it, so that it does not end the
  // child once the start unblocks it with its default disposition.
  struct sigaction ignore;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, &ignore, nullptr);
  PutError("execv failed", plan.start.Exec());
  _exit(127);
}

[[noreturn]] void RunChild(const RestartPlan& plan) {
  CloseInherited(plan.nMaxFd);
  Line().Add("父进程id：").Add(static_cast<long>(plan.nParent)).Add(";子进程id：")
      .Add(static_cast<long>(getpid())).Add("\n").Put();

  // SIGTERM stays blocked until the wait, so that a parent dying in between
  // is seen there and not missed.
  sigset_t term, waitMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &g_originalMask);
  waitMask = g_originalMask;
  sigdelset(&waitMask, SIGTERM);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);

  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    PutError("prctl failed", errno);
    _exit(1);
  }
  if (plan.nPauseBeforeWaitMs > 0) {
    timespec pause{plan.nPauseBeforeWaitMs / 1000, (plan.nPauseBeforeWaitMs % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  // Compared with the saved pid, not with 1: under a subreaper an orphan's
  // new parent is the subreaper.
  if (getppid() != plan.nParent) {
    Put("父进程已过早退出\n");
    Exec(plan);
  }
  // A SIGTERM from anyone else while the parent lives is not its end.
  while (getppid() == plan.nParent) sigsuspend(&waitMask);
  Put("父进程已退出，启动新实例...\n");
  Exec(plan);
}

}  // namespace

RestartPlan::RestartPlan(char* const* argv) : start("/bin/bash", argv, programstart::StartOptions()) {}

RestartPlan MakeRestartPlan(char* const* argv) {
  RestartPlan plan(argv);
  plan.nParent = getpid();
  rlimit limit{};
  plan.nMaxFd = 1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(plan.nMaxFd))
    plan.nMaxFd = static_cast<int>(limit.rlim_cur);
  return plan;
}

pid_t ForkRestartChild(const RestartPlan& plan) {
  const pid_t pid = fork();
  if (pid == 0) RunChild(plan);
  return pid;
}
