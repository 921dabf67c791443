#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "InstanceLock.h"
#include "Pidof.h"

const char kToolProgramName[] = "tuvk_marovia_USBKeyTools";
const char kWakeUpFile[] = "/tmp/tuvk-marovia-refresh";
const char kToolLockFile[] = "/tmp/tuvk_marovia_USBKeyTools.lock";

void getThreadIDList(const char* line, std::vector<int>& ids) {
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\n') return;
    char* end = nullptr;
    const long id = std::strtol(p, &end, 10);
    if (end == p) {
      // Not a number: skip the token.
      while (*p != '\0' && *p != '\n' && *p != ' ' && *p != '\t') ++p;
      continue;
    }
    ids.push_back(static_cast<int>(id));
    p = end;
  }
}

bool isProcessExist(const char* name, int ownPid) {
  const std::string line = PidofFirstLine(name);
  std::vector<int> ids;
  getThreadIDList(line.c_str(), ids);
  // Only this user's instance counts: another user's tool serves their
  // session, not this one. Of two tools started at once the later one wakes
  // the earlier.
  for (int id : ids) {
    if (id != ownPid && ProcessOfThisUser(id) && StartedBefore(id, ownPid)) return true;
  }
  return false;
}

bool AnotherToolRuns() {
  return AnotherInstanceRuns(kToolLockFile,
                             [] { return isProcessExist(kToolProgramName, static_cast<int>(getpid())); });
}

bool CreateWakeUpFile(const char* path, uid_t* owner) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno != EEXIST) return false;
  // A call not yet taken, or someone else's object: only a regular file of
  // this user counts.
  fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 ? lstat(path, &st) != 0 : fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  if (fd >= 0) close(fd);
  if (owner != nullptr) *owner = st.st_uid;
  return st.st_uid == geteuid() && S_ISREG(st.st_mode);
}

bool TakeWakeUpFile(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
  return unlink(path) == 0;
}
