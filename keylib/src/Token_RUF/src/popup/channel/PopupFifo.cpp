#include "PopupFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool ensureOwnFifo(const char* path, bool create) {
  if (path == nullptr) return false;
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno != ENOENT || !create) return false;
    if (mkfifo(path, 0600) != 0 && errno != EEXIST) return false;
    if (lstat(path, &st) != 0) return false;
  }
  if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) return false;
  // In the sticky /tmp only its owner can replace the name, so the narrowing
  // applies to the pipe just checked.
  if ((st.st_mode & 0077) != 0 && chmod(path, 0600) != 0) return false;
  return true;
}

bool isOwnFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

int openOwnFifo(const char* path, int flags) {
  const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) return -1;
  if (!isOwnFifo(fd)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}
