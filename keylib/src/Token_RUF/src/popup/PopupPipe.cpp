#include "PopupPipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "OwnLockFile.h"
#include "PerUserName.h"
#include "PopupRecords.h"
#include "SecureWipe.h"

namespace {

const char* const kPopupProgram = "TUVKMAROVIAPopWin";
const char* const kPopupProgramDezo = "TUVKMAROVIAPopWin_DEZO";

using Clock = std::chrono::steady_clock;

int elapsedMs(Clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A pop-up that closes its end early must not kill the host with SIGPIPE:
// the signal is held back on this thread and taken if the write raised it.
int writeWithoutSigpipe(int fd, const unsigned char* data, int length) {
  sigset_t pipeSet, previous;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = write(fd, data, static_cast<std::size_t>(length));
  if (n < 0 && errno == EPIPE && !alreadyPending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return static_cast<int>(n);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int checkPipFile() {
  return ensureOwnFifo(fifo_namew, true) && ensureOwnFifo(fifo_namer, true) ? 0 : -1;
}

int pipSendMsg(const unsigned char* record, int length, bool directLink) {
  const char* path = popupRequestPipe(directLink);
  if (length > kPopRequestMax || !ensureOwnFifo(path, false)) return -1;
  unsigned char wire[kPopupMessageMax];
  int wireLength = 0;
  if (msg_Encrypt(wire, &wireLength, record, length) != 0) return -1;

  // Opening for writing succeeds only once a pop-up has the pipe open for
  // reading; without a pop-up the request gives up after the bound.
  const Clock::time_point start = Clock::now();
  int fd = -1;
  for (;;) {
    fd = openOwnFifo(path, O_WRONLY | O_NONBLOCK);
    if (fd != -1 || (errno != ENXIO && errno != EINTR) || elapsedMs(start) >= kPopupOpenTimeoutMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd == -1) return -1;
  int written = -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    written = writeWithoutSigpipe(fd, wire, wireLength);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(fd);
  secureWipe(wire, sizeof wire);
  return written == wireLength ? written : -1;
}

int pipRecvMsg(unsigned char* reply, int capacity, bool directLink, ReplyWait wait) {
  const char* path = popupReplyPipe(directLink);
  if (reply == nullptr || capacity <= 0 || !ensureOwnFifo(path, false)) return -1;
  // Held open for reading while waiting, so the pop-up can deliver its reply
  // the moment the user has answered.
  const int fd = openOwnFifo(path, O_RDONLY | O_NONBLOCK);
  if (fd == -1) return -1;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastLivenessCheck = start;
  int result = -1;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready > 0 && (p.revents & POLLIN)) {
      unsigned char wire[kPopupMessageMax];
      unsigned char plain[kPopupMessageMax];
      const ssize_t n = read(fd, wire, sizeof wire);
      int length = sizeof plain;
      if (n > 0 && msg_Decrypt(wire, static_cast<int>(n), plain, &length) == 0) {
        // A reply longer than the operation's buffer is cut to it; the
        // judging then finds any block that reaches beyond the cut.
        result = length < capacity ? length : capacity;
        std::memcpy(reply, plain, static_cast<std::size_t>(result));
      }
      secureWipe(wire, sizeof wire);
      secureWipe(plain, sizeof plain);
      break;
    }
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) break;  // closed without a reply
    if (ready < 0 && errno != EINTR) break;
    if (wait == ReplyWait::kBounded) {
      if (elapsedMs(start) >= kPopupTipReplyTimeoutMs) break;
    } else if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastLivenessCheck).count() >= 500) {
      lastLivenessCheck = Clock::now();
      // Cannot tell: keep waiting for the user.
      if (popupPresence(directLink) == PopupPresence::kNotRunning) break;
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  close(fd);
  return result;
}

namespace {

std::mutex& conversationMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

PopupConversation::PopupConversation() : local_(conversationMutex()) {
  // The file is never removed, so once made it keeps its name for this
  // user's processes (PerUserName.h). A few rounds: one found open to others
  // is made anew, and a copy that locked the old one then starts over.
  const std::string path = PerUserPath(kPopupConversationLock);
  for (int round = 0; round < 4; ++round) {
    int fd = -1;
    uid_t owner = 0;
    if (OpenOwnLockFile(path.c_str(), &fd, &owner) != LockFileOpen::kOpened) return;
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0 && StillNamesFile(fd, path.c_str())) {
      fd_ = fd;
      return;
    }
    close(fd);
    if (rc != 0) return;
  }
}

PopupConversation::~PopupConversation() {
  if (fd_ != -1) close(fd_);  // closing lets the flock go
}

const char* popupProgramName(bool directLink) { return directLink ? kPopupProgramDezo : kPopupProgram; }

PopupPresence popupPresence(bool directLink) {
  const std::string wanted = popupProgramName(directLink);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return PopupPresence::kUnknown;
  bool found = false;
  const uid_t me = geteuid();
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // Only a pop-up of this user can answer on this user's pipes: another
    // user's pop-up must not keep the wait going once ours is gone.
    const std::string folder = std::string("/proc/") + entry->d_name;
    struct stat owner;
    if (stat(folder.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    const std::string file = folder + "/cmdline";
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) continue;
    char argv0[512];
    const ssize_t n = read(fd, argv0, sizeof argv0 - 1);
    close(fd);
    if (n <= 0) continue;
    argv0[n] = '\0';
    if (baseName(argv0) == wanted) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found ? PopupPresence::kRunning : PopupPresence::kNotRunning;
}
