/*
 * Obtains a descriptor on a lock file that belongs to the effective user and is closed to others,
 * retrying when the name changes in between. Owner, type and mode are checked on the open
 * descriptor, so they describe the file that will be locked. StillNamesFile lets a caller find out
 * after locking whether the name has since moved to another file.
 */
#include "OwnLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

LockFileOpen OpenOwnLockFile(const char* path, int* fd, uid_t* owner) {
  *fd = -1;
  // A few rounds: the name may be removed by another process of this user
  // between the two opens, or by this one when it was open to others.
  for (int round = 0; round < 8; ++round) {
    int opened = open(path, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_NONBLOCK keeps the open from waiting when the name holds a special file.
    if (opened < 0 && errno == EEXIST) opened = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (opened < 0) {
      const int error = errno;
      if (error == ENOENT) continue;
      // lstat examines a link itself, which O_NOFOLLOW refuses to open; it may change errno, hence
      // the saved copy.
      if (lstat(path, &st) == 0 && st.st_uid != geteuid()) {
        *owner = st.st_uid;
        return LockFileOpen::kOtherUser;
      }
      errno = error;
      return LockFileOpen::kFailed;
    }
    const bool known = fstat(opened, &st) == 0;
    if (!known || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) {
      const int error = known ? EINVAL : errno;
      close(opened);
      if (known && st.st_uid != geteuid()) {
        *owner = st.st_uid;
        return LockFileOpen::kOtherUser;
      }
      errno = error;
      return LockFileOpen::kFailed;
    }
    // Mode 0644 gives 0044 here and is replaced below; 0600 gives 0 and is accepted.
    if ((st.st_mode & 0077) == 0) {
      *fd = opened;
      return LockFileOpen::kOpened;
    }
    close(opened);
    // ENOENT means the name is already gone, so the next round can create the file afresh.
    if (unlink(path) != 0 && errno != ENOENT) {
      *owner = st.st_uid;
      return LockFileOpen::kOtherUser;
    }
  }
  errno = EAGAIN;
  return LockFileOpen::kFailed;
}

bool StillNamesFile(int fd, const char* path) {
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || lstat(path, &named) != 0) return false;
  // An inode number is unique only within one device, so both must match.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}
