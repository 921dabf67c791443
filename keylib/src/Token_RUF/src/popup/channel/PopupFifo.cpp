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
  // A few rounds: a pipe found open to others is removed and made anew, and
  // this user's other side may do the same meanwhile.
  for (int round = 0; round < 4; ++round) {
    struct stat st;
    if (lstat(path, &st) != 0) {
      if (errno != ENOENT || (!create && round == 0)) return false;
      if (mkfifo(path, 0600) != 0 && errno != EEXIST) return false;
      continue;
    }
    if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 0077) == 0) return true;
    // Narrowing would leave a descriptor opened while it was open to others
    // on the pipe (a reader there takes what is written): it is made anew.
    if (unlink(path) != 0 && errno != ENOENT) return false;
    if (mkfifo(path, 0600) != 0 && errno != EEXIST) return false;
  }
  return false;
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
