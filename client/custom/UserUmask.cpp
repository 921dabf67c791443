/*
 * Runs the process under a private umask while keeping the user's own, so that files and folders
 * meant for the user can still get the modes that umask gives. KeepPrivateUmask has to run first,
 * since the two functions that set modes work from the mask it records. They create or open the
 * item first and set its mode through a descriptor, so the process umask need not change again.
 */
#include "UserUmask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ProgramStart.h"

namespace {

constexpr mode_t kPrivateUmask = 077;

}  // namespace

// umask() sets the new mask and returns the old one in a single call. A second call would record
// 077 as the user's mask.
void KeepPrivateUmask() { programstart::RecordUserUmask(umask(kPrivateUmask)); }

void SetUserUmask(int nMask) {
  if (nMask < 0)
    programstart::ForgetUserUmask();
  else
    programstart::RecordUserUmask(static_cast<mode_t>(nMask));
}

int KeptUserUmask() { return programstart::RecordedUserUmask(); }

bool GiveUserFileMode(const std::string& strPath) {
  const int nMask = KeptUserUmask();
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link as
  // the last path component.
  const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  // Without a kept umask the file was made with the user's own already.
  if (bOk && nMask >= 0) bOk = fchmod(fd, 0666 & ~static_cast<mode_t>(nMask)) == 0;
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
  // close() may overwrite errno, so the cause is saved for the caller.
  const int nError = errno;
  if (fd >= 0) close(fd);
  if (bOk) return 0;
  errno = nError;
  return -1;
}
