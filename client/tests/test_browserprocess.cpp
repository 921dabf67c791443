// The web process's view of its browser process: which processes count as
// gone, and the semaphore wait that ends when the browser process does.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "BrowserProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child that hands its identity over, as the browser process does, and
// then waits until it is killed.
ProcessIdentity SleepingChild() {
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
  return child;
}

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(BrowserProcess, GoneOnlyOnceTheHandedOverProcessHasEnded) {
  const ProcessIdentity self = ThisProcessIdentity();
  ASSERT_EQ(self.nPid, getpid());
  ASSERT_GT(self.nStartTicks, 0u);
  const struct {
    const char* pszName;
    std::function<ProcessIdentity(const ProcessIdentity&)> recorded;  // from the child's
    std::function<void(pid_t)> then;                                  // what becomes of the child
    bool bGone;
  } cases[] = {
      {"nothing handed over", [](const ProcessIdentity&) { return ProcessIdentity(); }, Kill, false},
      {"a running process", [](const ProcessIdentity& child) { return child; }, [](pid_t) {}, false},
      {"its pid with another start time (a reused pid)",
       [](const ProcessIdentity& child) { return ProcessIdentity{child.nPid, child.nStartTicks + 1}; },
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
    const ProcessIdentity child = SleepingChild();
    ASSERT_GT(child.nPid, 0);
    RecordBrowserProcess(c.recorded(child));
    c.then(child.nPid);
    EXPECT_EQ(BrowserProcessGone(), c.bGone);
    Kill(child.nPid);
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
