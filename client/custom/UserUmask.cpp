#include "UserUmask.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace {

constexpr mode_t kPrivateUmask = 077;

std::atomic<int> g_nUserMask{-1};

// A program name without '/' is looked up in PATH here, before the fork: the
// child of a process with threads makes only async-signal-safe calls.
std::string ProgramPath(const char* pszProgram) {
  const std::string strProgram = pszProgram;
  if (strProgram.find('/') != std::string::npos) return strProgram;
  const char* pszPath = getenv("PATH");
  const std::string strSearch = pszPath != nullptr && *pszPath != '\0' ? pszPath : "/usr/local/bin:/usr/bin:/bin";
  size_t nStart = 0;
  for (;;) {
    const size_t nEnd = strSearch.find(':', nStart);
    std::string strFolder = strSearch.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
    if (strFolder.empty()) strFolder = ".";
    const std::string strCandidate = strFolder + "/" + strProgram;
    struct stat st;
    if (stat(strCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(strCandidate.c_str(), X_OK) == 0)
      return strCandidate;
    if (nEnd == std::string::npos) return std::string();
    nStart = nEnd + 1;
  }
}

void CloseAbove2Except(int fdKeep) {
  for (const auto& range : {std::pair<unsigned, unsigned>{3U, static_cast<unsigned>(fdKeep) - 1U},
                            std::pair<unsigned, unsigned>{static_cast<unsigned>(fdKeep) + 1U, ~0U}}) {
    if (range.first > range.second) continue;
    if (close_range(range.first, range.second, 0) != 0) {
      for (unsigned fd = range.first; fd <= range.second && fd < 65536U; ++fd) close(static_cast<int>(fd));
    }
  }
}

[[noreturn]] void RunChild(const std::string& strPath, char* const argv[], const ProgramStart& how, int fdError,
                           const sigset_t& mask) {
  // The client's signal handlers are not the program's: a signal before the
  // exec ends the child, as it would the program.
  struct sigaction action {};
  for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
    if (sigaction(nSignal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      sigaction(nSignal, &action, nullptr);
    }
  }
  RestoreUserUmask();
  int nError = 0;
  if (how.fdStdout >= 0 && dup2(how.fdStdout, STDOUT_FILENO) < 0) {
    nError = errno;
  } else if (how.pszFolder != nullptr && chdir(how.pszFolder) != 0) {
    nError = errno;
  } else {
    if (how.bCloseInherited) CloseAbove2Except(fdError);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execve(strPath.c_str(), argv, environ);
    nError = errno;
  }
  while (write(fdError, &nError, sizeof nError) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

void KeepPrivateUmask() { g_nUserMask = static_cast<int>(umask(kPrivateUmask)); }

void SetUserUmask(int nMask) { g_nUserMask = nMask < 0 ? -1 : (nMask & 0777); }

int KeptUserUmask() { return g_nUserMask; }

void RestoreUserUmask() {
  const int nMask = g_nUserMask;
  if (nMask >= 0) umask(static_cast<mode_t>(nMask));
}

int UserFileModeFor(const std::string& strPath) {
  struct stat st;
  // Its own bits, without set-id and sticky bits, which new content does not
  // inherit; a link or another user's file is replaced by a new file.
  if (lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
    return static_cast<int>(st.st_mode & 0777);
  const int nMask = g_nUserMask;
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
  const int nMask = g_nUserMask;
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

int StartProgram(const char* pszProgram, char* const argv[], const ProgramStart& how, pid_t* pPid) {
  const std::string strPath = ProgramPath(pszProgram);
  if (strPath.empty()) return ENOENT;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  // No signal reaches the child before its handlers are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) RunChild(strPath, argv, how, fds[1], old);
  const int nForkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return nForkError;
  }
  // The pipe closes at the exec; an error comes through it before.
  int nError = 0;
  ssize_t nRead;
  while ((nRead = read(fds[0], &nError, sizeof nError)) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  if (nRead == static_cast<ssize_t>(sizeof nError)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nError != 0 ? nError : ECHILD;
  }
  if (pPid != nullptr) *pPid = pid;
  return 0;
}
