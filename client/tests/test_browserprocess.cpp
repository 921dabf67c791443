// The web process's view of its browser process: which processes count as
// gone, and the semaphore wait that ends when the browser process does.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "BrowserProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The identity of pid as the kernel tells it, read here on its own (the
// start time is field 22 of /proc/<pid>/stat, counted after the command
// name's closing parenthesis); nPid 0 when there is no such process.
ProcessIdentity IdentityFromProc(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string strLine;
  std::getline(stat, strLine);
  const size_t nClose = strLine.rfind(')');
  if (nClose == std::string::npos) return ProcessIdentity();
  std::istringstream fields(strLine.substr(nClose + 1));
  std::string strField;
  for (int nField = 3; nField <= 22 && fields >> strField; ++nField) {
    if (nField == 22) return ProcessIdentity{pid, std::stoull(strField)};
  }
  return ProcessIdentity();
}

// A child that hands its identity over, as the browser process does, and
// then waits until it is killed. *pRead: its identity as this test reads
// it from /proc, once the child has handed over its own.
ProcessIdentity SleepingChild(ProcessIdentity* pRead = nullptr) {
  int fd[2];
  if (pipe(fd) != 0) return ProcessIdentity();
  const pid_t pid = fork();
  if (pid == 0) {
    const ProcessIdentity self = ThisProcessIdentity();
    if (write(fd[1], &self, sizeof(self)) != static_cast<ssize_t>(sizeof(self))) _exit(1);
    pause();
    _exit(0);
  }
  close(fd[1]);
  ProcessIdentity child;
  if (pid < 0 || read(fd[0], &child, sizeof(child)) != static_cast<ssize_t>(sizeof(child))) child = ProcessIdentity();
  close(fd[0]);
  if (pRead != nullptr) *pRead = IdentityFromProc(pid);
  return child;
}

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The identities are the kernel's, read here from /proc: the child's as
// handed over must be the same, and a reused pid is the child's pid with
// the start time of another real process (one that started at another
// tick).
TEST(BrowserProcess, GoneOnlyOnceTheHandedOverProcessHasEnded) {
  const ProcessIdentity self = ThisProcessIdentity();
  ASSERT_EQ(self.nPid, getpid());
  ASSERT_GT(self.nStartTicks, 0u);
  EXPECT_EQ(self.nStartTicks, IdentityFromProc(getpid()).nStartTicks);
  const struct {
    const char* pszName;
    std::function<ProcessIdentity(const ProcessIdentity&)> recorded;  // from the child's, as read
    std::function<void(pid_t)> then;                                  // what becomes of the child
    bool bGone;
  } cases[] = {
      {"nothing handed over", [](const ProcessIdentity&) { return ProcessIdentity(); }, Kill, false},
      {"a running process", [](const ProcessIdentity& child) { return child; }, [](pid_t) {}, false},
      {"its pid with another process's start time (a reused pid)",
       [](const ProcessIdentity& child) {
         for (const pid_t other : {getppid(), static_cast<pid_t>(1), getpid()}) {
           const ProcessIdentity identity = IdentityFromProc(other);
           if (identity.nPid > 0 && identity.nStartTicks != child.nStartTicks)
             return ProcessIdentity{child.nPid, identity.nStartTicks};
         }
         ADD_FAILURE() << "no process that started at another tick than the child";
         return child;
       },
       [](pid_t) {}, true},
      {"killed, not yet reaped (a zombie)", [](const ProcessIdentity& child) { return child; },
       [](pid_t pid) {
         kill(pid, SIGKILL);
         siginfo_t info{};
         waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
       },
       true},
      {"killed and reaped", [](const ProcessIdentity& child) { return child; }, Kill, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    ProcessIdentity read;
    const ProcessIdentity handed = SleepingChild(&read);
    ASSERT_GT(handed.nPid, 0);
    ASSERT_EQ(read.nPid, handed.nPid);
    EXPECT_EQ(handed.nStartTicks, read.nStartTicks) << "the handed-over start time is not the kernel's";
    RecordBrowserProcess(c.recorded(read));
    c.then(read.nPid);
    EXPECT_EQ(BrowserProcessGone(), c.bGone);
    Kill(read.nPid);
  }
  RecordBrowserProcess(ProcessIdentity());
}

// The wait ends with the post, at its deadline, or within the check's step
// once the browser process is gone; a post made before counts even then.
TEST(BrowserProcess, SemaphoreWaitEndsWithTheBrowserProcess) {
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  const ProcessIdentity child = SleepingChild();
  ASSERT_GT(child.nPid, 0);
  RecordBrowserProcess(child);

  auto tStart = Clock::now();
  EXPECT_EQ(WaitForBrowserPost(&sem, 300, false), BrowserWait::kTimedOut);
  EXPECT_GE(Clock::now() - tStart, std::chrono::milliseconds(300));

  ASSERT_EQ(sem_post(&sem), 0);
  EXPECT_EQ(WaitForBrowserPost(&sem, -1, false), BrowserWait::kPosted);

  Kill(child.nPid);
  tStart = Clock::now();
  EXPECT_EQ(WaitForBrowserPost(&sem, -1, false), BrowserWait::kBrowserGone);
  EXPECT_LT(Clock::now() - tStart, std::chrono::milliseconds(kBrowserCheckMs));

  ASSERT_EQ(sem_post(&sem), 0);
  EXPECT_EQ(WaitForBrowserPost(&sem, -1, false), BrowserWait::kPosted);
  RecordBrowserProcess(ProcessIdentity());
  sem_destroy(&sem);
}

}  // namespace
