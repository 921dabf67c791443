#include "SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "OwnLockFile.h"
#include "PerUserName.h"
#include "TestHooks.h"

int lock_fd = -1;
const char kSingleInstanceLockFile[] = "/tmp/" CLIENT_SINGLE_INSTANCE_LOCK_NAME ".lock";

namespace {

// The held locks: descriptor and the name it was taken at.
std::vector<std::pair<int, std::string>> g_vecHeld;

// cleanup() can run on two threads at once (main's exit handler and a
// signal's forced end): the first to claim the list walks it; another waits
// until it is done, without a lock, since the walk takes no lock and never
// waits for anything, so that whoever ends the process next finds the files
// gone.
enum Release { kHeld, kReleasing, kReleased };
std::atomic<int> g_nRelease{kHeld};

#ifdef HARBROW_TEST_HOOKS
std::atomic<void (*)()> g_pfnReleaseClaimHook{nullptr};
#endif

// The byte of the lock let go once the instance has begun to end.
constexpr off_t kEndingMarkByte = 1;

flock WholeFile(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

#ifdef HARBROW_TEST_HOOKS
void SetReleaseClaimHook(void (*pfnHook)()) { g_pfnReleaseClaimHook = pfnHook; }
#endif

std::vector<std::string> SingleInstanceLockPaths() { return PerUserLockPaths(kSingleInstanceLockFile); }

LockResult TakeSingleInstanceLock(const char* pszPath, uid_t* pOwner) {
  // The folder may be world-writable: never follow a link planted at the
  // path, never use another user's file.
  for (int nTry = 0; nTry < 8; ++nTry) {
    int fd = -1;
    uid_t owner = 0;
    switch (OpenOwnLockFile(pszPath, &fd, &owner)) {
      case LockFileOpen::kOpened:
        break;
      case LockFileOpen::kOtherUser:
        if (pOwner != nullptr) *pOwner = owner;
        return LockResult::kOtherUser;
      case LockFileOpen::kFailed:
        perror("open");
        return LockResult::kFailed;
    }
    flock fl = WholeFile(F_WRLCK);
    if (fcntl(fd, F_SETLK, &fl) != 0) {
      const int nErr = errno;
      if (nErr == EACCES || nErr == EAGAIN) {
        close(fd);
        return LockResult::kHeldElsewhere;
      }
      errno = nErr;
      perror("fcntl");
      close(fd);
      return LockResult::kFailed;
    }
    // An instance that ended removes the file, and a lock on a removed file
    // protects nothing.
    if (StillNamesFile(fd, pszPath)) {
      if (g_vecHeld.empty()) lock_fd = fd;
      g_vecHeld.emplace_back(fd, pszPath);
      g_nRelease = kHeld;
      return LockResult::kAcquired;
    }
    // The file was removed after we opened it: start over on the new one.
    close(fd);
  }
  fprintf(stderr, "lock file keeps changing: %s\n", pszPath);
  return LockResult::kFailed;
}

LockResult TakeSingleInstanceLocks(const std::vector<std::string>& vecPaths, std::string* pBlocked, uid_t* pOwner) {
  std::vector<bool> vecTaken(vecPaths.size(), false);
  bool bFirstBlocked = true;
  // The second round tries again the names passed by in the first: another
  // start that passed by a name this one holds, or the other way round, is
  // then found, whatever the other user removed in between.
  for (int nRound = 0; nRound < 2; ++nRound) {
    for (std::size_t i = 0; i < vecPaths.size(); ++i) {
      if (vecTaken[i]) continue;
      uid_t owner = 0;
      const LockResult result = TakeSingleInstanceLock(vecPaths[i].c_str(), &owner);
      if (result == LockResult::kAcquired) {
        vecTaken[i] = true;
        continue;
      }
      if (result == LockResult::kOtherUser) {
        if (bFirstBlocked) {
          if (pBlocked != nullptr) *pBlocked = vecPaths[i];
          if (pOwner != nullptr) *pOwner = owner;
          bFirstBlocked = false;
        }
        continue;
      }
      cleanup();
      return result;
    }
    if (g_vecHeld.empty()) return LockResult::kOtherUser;
  }
  return LockResult::kAcquired;
}

pid_t SingleInstanceHolder(const std::vector<std::string>& vecPaths, bool* pbEnding) {
  for (const std::string& strPath : vecPaths) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    flock fl = WholeFile(F_WRLCK);
    flock mark = WholeFile(F_WRLCK);
    mark.l_start = kEndingMarkByte;
    mark.l_len = 1;
    const bool bAsked = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                        fcntl(fd, F_GETLK, &fl) == 0 && fcntl(fd, F_GETLK, &mark) == 0;
    close(fd);
    if (bAsked && fl.l_type != F_UNLCK && fl.l_pid > 0) {
      if (pbEnding != nullptr) *pbEnding = mark.l_type == F_UNLCK;
      return fl.l_pid;
    }
  }
  if (pbEnding != nullptr) *pbEnding = false;
  return 0;
}

void MarkSingleInstanceEnding() {
  if (g_nRelease.load() != kHeld) return;
  for (const auto& held : g_vecHeld) {
    flock fl = WholeFile(F_UNLCK);
    fl.l_start = kEndingMarkByte;
    fl.l_len = 1;
    fcntl(held.first, F_SETLK, &fl);
  }
}

int cleanup() {
  // The claim is made from the state as read, in one step: another thread
  // that read the same state finds it changed and leaves the list alone.
  int nSeen = g_nRelease.load();
#ifdef HARBROW_TEST_HOOKS
  if (void (*pfnHook)() = g_pfnReleaseClaimHook.load()) pfnHook();
#endif
  if (nSeen != kHeld || !g_nRelease.compare_exchange_strong(nSeen, kReleasing)) {
    while (g_nRelease.load() == kReleasing) sched_yield();
    return -1;
  }
  if (g_vecHeld.empty()) {
    g_nRelease = kHeld;
    return -1;
  }
  int nResult = 0;
  for (const auto& [fd, strPath] : g_vecHeld) {
    // Remove the name while the lock is still held, so that a later start
    // cannot lock the old file after we release it and run beside a third one.
    if (unlink(strPath.c_str()) != 0) nResult = -1;
    flock fl = WholeFile(F_UNLCK);
    fcntl(fd, F_SETLK, &fl);
    close(fd);
  }
  g_vecHeld.clear();
  lock_fd = -1;
  g_nRelease = kReleased;
  return nResult;
}
