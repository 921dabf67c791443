#include "PopupChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "PopupBuild.h"
#include "PopupFifo.h"
#include "PopupFraming.h"
#include "PopupRecords.h"
#include "SecureWipe.h"

namespace popwin {

namespace {

const int kSendAttempts = 10;
const auto kSendAttemptGap = std::chrono::milliseconds(100);
// Between failed opens of the request pipe, so a pipe that keeps failing
// does not turn the loop into a busy one.
const auto kReopenBackOff = std::chrono::milliseconds(200);
// How often a waiting read checks that its pipe is still there.
const int kPipeCheckMs = 500;
const auto kAfterTransfer = std::chrono::microseconds(200);

// Whether this user's name for the fixed pipe name `path` (PopupFifo.h: the
// runtime folder's, the fixed name or its fallback) still names the pipe open
// at fd. Compared with the name the pipe was opened under, so another user's
// object at the fixed name does not make the loop drop its pipe.
bool samePipe(int fd, const char* path) {
  struct stat byName, byFd;
  return lstat(ownFifoPath(path).c_str(), &byName) == 0 && fstat(fd, &byFd) == 0 && byName.st_ino == byFd.st_ino &&
         byName.st_dev == byFd.st_dev;
}

// Whether this user's name for the pipe exists as anything but this user's
// private pipe (one open to others is there only when it could not be made
// anew): such a name is left alone.
bool takenByOther(const char* path) {
  struct stat st;
  if (lstat(ownFifoPath(path).c_str(), &st) != 0) return false;
  return !S_ISFIFO(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0;
}

// A usable pipe at path (made again when it vanished), or the end of the
// program with status 1.
bool ensurePipe(const char* path) {
  if (ensureOwnFifo(path, true)) return true;
  if (takenByOther(path)) std::exit(1);
  return false;
}

// Nobody reads the reply: the program ends. Off the GUI thread only _exit is
// safe while the GUI thread keeps running.
[[noreturn]] void endWithoutReader() {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) std::exit(0);
  _exit(0);
}

}  // namespace

void checkPipFile() {
  const PopupBuild& build = popupBuild();
  for (const char* path : {build.replyPipe, build.requestPipe}) {
    if (!ensureOwnFifo(path, true)) std::exit(1);
  }
}

int pipRecvMsg(unsigned char* buffer, int capacity) {
  const char* path = popupBuild().requestPipe;
  if (buffer == nullptr || capacity <= 0) return -1;
  if (!ensurePipe(path)) {
    std::this_thread::sleep_for(kReopenBackOff);
    return -1;
  }
  // Held open for reading without blocking, so that a pipe removed while we
  // wait is noticed and made again (a blocking open would wait on the old
  // pipe for ever, and the libraries would write to the new one).
  const int fd = openOwnFifo(path, O_RDONLY | O_NONBLOCK);
  if (fd == -1) {
    std::this_thread::sleep_for(kReopenBackOff);
    return -1;
  }
  int result = -1;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPipeCheckMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (p.revents & POLLIN)) {
      unsigned char wire[kPopupMessageMax];
      unsigned char work[kPopupMessageMax];
      int workLength = sizeof work;
      const ssize_t n = read(fd, wire, sizeof wire);
      if (n > 0 && msg_DecryptRequest(wire, static_cast<int>(n), work, &workLength) == 0 && workLength <= capacity) {
        std::memcpy(buffer, work, static_cast<std::size_t>(workLength));
        result = workLength;
      }
      secureWipe(wire, sizeof wire);
      secureWipe(work, sizeof work);
      if (n == -1 && errno == EAGAIN) continue;
      break;
    }
    if (ready > 0) break;  // a writer left without writing
    if (ready == 0 && !samePipe(fd, path)) break;
  }
  std::this_thread::sleep_for(kAfterTransfer);
  close(fd);
  return result;
}

int pipSendMsg(const unsigned char* record, int length) {
  const char* path = popupBuild().replyPipe;
  unsigned char wire[kPopupMessageMax];
  int wireLength = 0;
  if (msg_Encrypt(wire, &wireLength, record, length) != 0) return -1;
  int fd = -1;
  for (int attempt = 0; attempt < kSendAttempts && fd == -1; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kSendAttemptGap);
    // Opening without blocking fails (ENXIO) while no library reads.
    if (ensurePipe(path)) fd = openOwnFifo(path, O_WRONLY | O_NONBLOCK);
  }
  if (fd == -1) {
    secureWipe(wire, sizeof wire);
    endWithoutReader();
  }
  int written = -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    // SIGPIPE is ignored: a reader that left makes this write fail.
    written = static_cast<int>(write(fd, wire, static_cast<std::size_t>(wireLength)));
    std::this_thread::sleep_for(kAfterTransfer);
  }
  close(fd);
  secureWipe(wire, sizeof wire);
  return written;
}

int sendStatusReply(unsigned char status) {
  unsigned char reply[kPopStatusReplyLength] = {};
  reply[0] = status;
  return pipSendMsg(reply, sizeof reply);
}

}  // namespace popwin
