#include "UserUmask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ProgramStart.h"

namespace {

constexpr mode_t kPrivateUmask = 077;

}  // namespace

void KeepPrivateUmask() { programstart::RecordUserUmask(umask(kPrivateUmask)); }

void SetUserUmask(int nMask) {
  if (nMask < 0)
    programstart::ForgetUserUmask();
  else
    programstart::RecordUserUmask(static_cast<mode_t>(nMask));
}

int KeptUserUmask() { return programstart::RecordedUserUmask(); }

int UserFileModeFor(const std::string& strPath) {
  struct stat st;
  // Its own bits, without set-id and sticky bits, which new content does not
  // inherit; a link or another user's file is replaced by a new file.
  if (lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
    return static_cast<int>(st.st_mode & 0777);
  const int nMask = KeptUserUmask();
  // Without a kept umask a new file is made with the user's own already.
  return nMask >= 0 ? static_cast<int>(0666 & ~static_cast<mode_t>(nMask)) : -1;
}

bool GiveUserFileMode(const std::string& strPath, int nMode) {
  const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  if (bOk && nMode >= 0 && (st.st_mode & 07777) != static_cast<mode_t>(nMode))
    bOk = fchmod(fd, static_cast<mode_t>(nMode)) == 0;
  close(fd);
  return bOk;
}

int MakeUserFolder(const std::string& strPath) {
  const int nMask = KeptUserUmask();
  if (mkdir(strPath.c_str(), 0777) != 0) return -1;
  if (nMask < 0) return 0;
  // Made 0700 under the private umask: widened to the user's mode.
  const int fd = open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool bOk = fd >= 0 && fchmod(fd, 0777 & ~static_cast<mode_t>(nMask)) == 0;
  const int nError = errno;
  if (fd >= 0) close(fd);
  if (bOk) return 0;
  errno = nError;
  return -1;
}
