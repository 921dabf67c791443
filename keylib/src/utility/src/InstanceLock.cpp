#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "OwnLockFile.h"
#include "PerUserName.h"

namespace {

// Whether another process holds the lock on this user's private file at
// path. Only a regular file of this user that nobody else may open counts:
// another user cannot have it open, so cannot make a start give way.
bool HeldAt(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool held = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0) {
    int rc;
    while ((rc = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    held = rc != 0 && errno == EWOULDBLOCK;
  }
  close(fd);  // lets a probing lock go
  return held;
}

}  // namespace

InstanceLock TakeInstanceLock(const char* fixedPath) {
  const std::string path = PerUserPath(fixedPath);
  // A few rounds: a file removed after it was opened (one found open to
  // others is made anew) holds no lock for whoever opens the name next.
  for (int round = 0; round < 4; ++round) {
    int fd = -1;
    uid_t owner = 0;
    if (OpenOwnLockFile(path.c_str(), &fd, &owner) != LockFileOpen::kOpened) return InstanceLock::kUnavailable;
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      const int error = errno;
      close(fd);
      return error == EWOULDBLOCK ? InstanceLock::kHeldElsewhere : InstanceLock::kUnavailable;
    }
    if (!StillNamesFile(fd, path.c_str())) {
      close(fd);
      continue;
    }
    // The name can have changed since the running instance took its lock:
    // the user's runtime folder made after it started, or this user's
    // object at the fallback name. The names it may hold in the shared
    // folder are asked too (only this process, holding the lock, asks).
    const std::string fixed = fixedPath;
    for (const std::string& other : {fixed + "." + std::to_string(geteuid()), fixed}) {
      if (other != path && HeldAt(other)) {
        close(fd);
        return InstanceLock::kHeldElsewhere;
      }
    }
    return InstanceLock::kTaken;  // fd kept open: the lock lasts
  }
  return InstanceLock::kUnavailable;
}

bool AnotherInstanceRuns(const char* fixedPath, const std::function<bool()>& byName) {
  switch (TakeInstanceLock(fixedPath)) {
    case InstanceLock::kTaken:
      return false;
    case InstanceLock::kHeldElsewhere:
      return true;
    case InstanceLock::kUnavailable:
      break;
  }
  return byName();
}
