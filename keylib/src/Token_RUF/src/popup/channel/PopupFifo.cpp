#include "PopupFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PerUserName.h"

std::string ownFifoPath(const char* path) { return PerUserPath(path); }

bool ensureOwnFifo(const char* fixedPath, bool create) {
  if (fixedPath == nullptr) return false;
  const std::string own = ownFifoPath(fixedPath);
  const char* path = own.c_str();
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

int openOwnFifo(const char* fixedPath, int flags) {
  const int fd = open(ownFifoPath(fixedPath).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) return -1;
  if (!isOwnFifo(fd)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}
