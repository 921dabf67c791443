#include "SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PerUserName.h"

int lock_fd = -1;
const char kSingleInstanceLockFile[] = "/tmp/" CLIENT_SINGLE_INSTANCE_LOCK_NAME ".lock";

namespace {

std::string g_strLockPath;

flock WholeFile(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

// True when the path still names the file behind fd: an instance that ended
// removes the file, and a lock on a removed file protects nothing.
bool StillAtPath(int fd, const char* pszPath) {
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || lstat(pszPath, &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string SingleInstanceLockPath() { return PerUserPath(kSingleInstanceLockFile); }

LockResult TakeSingleInstanceLock(const char* pszPath, uid_t* pOwner) {
  // The folder may be world-writable: never follow a link planted at the
  // path, never use another user's file.
  for (int nTry = 0; nTry < 8; ++nTry) {
    int fd = open(pszPath, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) fd = open(pszPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int nErr = errno;
      struct stat named {};
      if (nErr != ENOENT && lstat(pszPath, &named) == 0 && named.st_uid != geteuid()) {
        if (pOwner != nullptr) *pOwner = named.st_uid;
        fprintf(stderr, "lock file %s belongs to user %s; not using it\n", pszPath, UserLabel(named.st_uid).c_str());
        return LockResult::kOtherUser;
      }
      if (nErr == ENOENT) continue;  // removed between the two opens
      errno = nErr;
      perror("open");
      return LockResult::kFailed;
    }
    struct stat st {};
    const bool bKnown = fstat(fd, &st) == 0;
    if (!bKnown || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
      const bool bOther = bKnown && st.st_uid != geteuid();
      if (bOther && pOwner != nullptr) *pOwner = st.st_uid;
      fprintf(stderr, "lock file %s belongs to another user or is no file; not using it\n", pszPath);
      close(fd);
      return bOther ? LockResult::kOtherUser : LockResult::kFailed;
    }
    if ((st.st_mode & 0077) != 0 && fchmod(fd, 0600) != 0) {
      perror("fchmod");
      close(fd);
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
    if (StillAtPath(fd, pszPath)) {
      lock_fd = fd;
      g_strLockPath = pszPath;
      return LockResult::kAcquired;
    }
    // The file was removed after we opened it: start over on the new one.
    close(fd);
  }
  fprintf(stderr, "lock file keeps changing: %s\n", pszPath);
  return LockResult::kFailed;
}

int cleanup() {
  if (lock_fd == -1) return -1;
  // Remove the name while the lock is still held, so that a later start
  // cannot lock the old file after we release it and run beside a third one.
  const int nResult = unlink(g_strLockPath.c_str());
  flock fl = WholeFile(F_UNLCK);
  fcntl(lock_fd, F_SETLK, &fl);
  close(lock_fd);
  lock_fd = -1;
  return nResult;
}
