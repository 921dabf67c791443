#include "BrowserProcess.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<pid_t> g_nBrowserPid{0};
std::atomic<uint64_t> g_nBrowserStart{0};

// The state letter and start time of pid from /proc/<pid>/stat; false when
// there is no such process. The command name may hold spaces and ')', so
// the fields are counted from the last ')'.
bool ReadStat(pid_t nPid, char& cState, uint64_t& nStartTicks) {
  char szPath[32];
  snprintf(szPath, sizeof(szPath), "/proc/%d/stat", static_cast<int>(nPid));
  FILE* pFile = fopen(szPath, "re");
  if (pFile == nullptr) return false;
  char szLine[1024];
  const size_t nRead = fread(szLine, 1, sizeof(szLine) - 1, pFile);
  fclose(pFile);
  szLine[nRead] = '\0';
  const char* pszRest = strrchr(szLine, ')');
  if (pszRest == nullptr || pszRest[1] != ' ' || pszRest[2] == '\0') return false;
  cState = pszRest[2];
  // Fields 3 (the state) to 22 (the start time): 19 spaces on.
  const char* p = pszRest + 2;
  for (int i = 0; i < 19 && p != nullptr; ++i) {
    p = strchr(p, ' ');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return false;
  char* pszEnd = nullptr;
  nStartTicks = strtoull(p, &pszEnd, 10);
  return pszEnd != p;
}

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t NowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

}  // namespace

ProcessIdentity IdentityOf(pid_t nPid) {
  ProcessIdentity process;
  char cState = 0;
  if (nPid > 0 && ReadStat(nPid, cState, process.nStartTicks)) process.nPid = nPid;
  return process;
}

ProcessIdentity ThisProcessIdentity() { return IdentityOf(getpid()); }

void RecordBrowserProcess(const ProcessIdentity& browser) {
  g_nBrowserStart.store(browser.nStartTicks);
  g_nBrowserPid.store(browser.nPid);
}

bool BrowserProcessGone() {
  const pid_t nPid = g_nBrowserPid.load();
  if (nPid <= 0) return false;
  char cState = 0;
  uint64_t nStartTicks = 0;
  if (!ReadStat(nPid, cState, nStartTicks)) return true;
  return nStartTicks != g_nBrowserStart.load() || cState == 'Z' || cState == 'X' || cState == 'x';
}

BrowserWait WaitForBrowserPost(sem_t* pSem, int nTimeoutMs, bool bStopOnSignal) {
  const int64_t nDeadline = nTimeoutMs < 0 ? -1 : NowNs() + nTimeoutMs * kNsPerMs;
  for (;;) {
    // A post already made counts, whatever became of its poster.
    if (sem_trywait(pSem) == 0) return BrowserWait::kPosted;
    if (BrowserProcessGone()) return BrowserWait::kBrowserGone;
    int64_t nStep = kBrowserCheckMs * kNsPerMs;
    if (nDeadline >= 0) {
      const int64_t nLeft = nDeadline - NowNs();
      if (nLeft <= 0) return BrowserWait::kTimedOut;
      nStep = std::min(nStep, nLeft);
    }
    // sem_timedwait takes the real-time clock; the deadline itself is kept
    // on the monotonic one, which no clock change moves.
    struct timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    const int64_t nUntil = static_cast<int64_t>(until.tv_nsec) + nStep;
    until.tv_sec += static_cast<time_t>(nUntil / kNsPerSecond);
    until.tv_nsec = static_cast<long>(nUntil % kNsPerSecond);
    if (sem_timedwait(pSem, &until) == 0) return BrowserWait::kPosted;
    if (errno == ETIMEDOUT) continue;
    if (errno == EINTR) {
      if (bStopOnSignal) return BrowserWait::kInterrupted;
      continue;
    }
    return BrowserWait::kFailed;
  }
}
