#include "PopupPipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "SecureWipe.h"
#include "sm4.h"

#ifndef TUVK_POPUP_CHANNEL_KEY
#error "TUVK_POPUP_CHANNEL_KEY must be set by the build"
#endif

const char* const fifo_namew = "/tmp/tuvk_marovia_fifow";
const char* const fifo_namer = "/tmp/tuvk_marovia_fifor";
const char* const fifo_namew_DEZO = "/tmp/tuvk_marovia_fifow_DEZO";
const char* const fifo_namer_DEZO = "/tmp/tuvk_marovia_fifor_DEZO";

namespace {

const char* const kPopupProgram = "TUVKMAROVIAPopWin";
const char* const kPopupProgramDezo = "TUVKMAROVIAPopWin_DEZO";

using Clock = std::chrono::steady_clock;

int elapsedMs(Clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

unsigned char hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

// An opened pipe must still be the user's pipe (the name may have changed
// since it was checked).
bool isOwnFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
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

const unsigned char* GetSM4Key() {
  static unsigned char key[16];
  static const bool made = [] {
    const char* hex = TUVK_POPUP_CHANNEL_KEY;
    for (int i = 0; i < 16 && hex[2 * i] && hex[2 * i + 1]; ++i)
      key[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return true;
  }();
  (void)made;
  return key;
}

bool ensureOwnFifo(const std::string& path, bool create) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return false;
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return false;
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) return false;
  // In the sticky /tmp only its owner can replace the name, so the narrowing
  // applies to the pipe just checked.
  if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0600) != 0) return false;
  return true;
}

int checkPipFile() {
  return ensureOwnFifo(fifo_namew, true) && ensureOwnFifo(fifo_namer, true) ? 0 : -1;
}

int msg_Encrypt(unsigned char* out, int* outLength, const unsigned char* in, int inLength) {
  if (out == nullptr || outLength == nullptr || (in == nullptr && inLength > 0) || inLength < 0) return -1;
  const int pad = 16 - inLength % 16;
  const int total = inLength + pad;
  if (total > kPopupMessageMax) return -1;
  unsigned char plain[kPopupMessageMax];
  if (inLength > 0) std::memcpy(plain, in, static_cast<std::size_t>(inLength));
  std::memset(plain + inLength, pad, static_cast<std::size_t>(pad));
  SM4_CTX ctx;
  sm4_setkey_enc(&ctx, const_cast<unsigned char*>(GetSM4Key()));
  sm4_crypt_ecb(&ctx, 1, total, plain, out);
  secureWipe(&ctx, sizeof ctx);
  secureWipe(plain, static_cast<std::size_t>(total));
  *outLength = total;
  return 0;
}

int msg_Decrypt(const unsigned char* in, int inLength, unsigned char* out, int* outLength) {
  if (in == nullptr || out == nullptr || outLength == nullptr) return -1;
  if (inLength <= 0 || inLength % 16 != 0 || inLength > kPopupMessageMax) return -1;
  unsigned char plain[kPopupMessageMax];
  SM4_CTX ctx;
  sm4_setkey_dec(&ctx, const_cast<unsigned char*>(GetSM4Key()));
  sm4_crypt_ecb(&ctx, 0, inLength, const_cast<unsigned char*>(in), plain);
  secureWipe(&ctx, sizeof ctx);
  const int pad = plain[inLength - 1];
  int rc = -1;
  if (pad >= 1 && pad <= 16 && pad <= inLength) {
    const int length = inLength - pad;
    if (length <= *outLength) {
      std::memcpy(out, plain, static_cast<std::size_t>(length));
      *outLength = length;
      rc = 0;
    }
  }
  secureWipe(plain, static_cast<std::size_t>(inLength));
  return rc;
}

int pipSendMsg(const unsigned char* record, int length, bool directLink) {
  const char* path = directLink ? fifo_namew_DEZO : fifo_namew;
  if (!ensureOwnFifo(path, false)) return -1;
  unsigned char wire[kPopupMessageMax];
  int wireLength = 0;
  if (msg_Encrypt(wire, &wireLength, record, length) != 0) return -1;

  // Opening for writing succeeds only once a pop-up has the pipe open for
  // reading; without a pop-up the request gives up after the bound.
  const Clock::time_point start = Clock::now();
  int fd = -1;
  for (;;) {
    fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd != -1 || (errno != ENXIO && errno != EINTR) || elapsedMs(start) >= kPopupOpenTimeoutMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd == -1) return -1;
  int written = -1;
  const int flags = fcntl(fd, F_GETFL);
  if (isOwnFifo(fd) && flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    written = writeWithoutSigpipe(fd, wire, wireLength);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  close(fd);
  return written == wireLength ? written : -1;
}

int pipRecvMsg(unsigned char* reply, int capacity, bool directLink, ReplyWait wait) {
  const char* path = directLink ? fifo_namer_DEZO : fifo_namer;
  if (reply == nullptr || capacity <= 0 || !ensureOwnFifo(path, false)) return -1;
  // Held open for reading while waiting, so the pop-up can deliver its reply
  // the moment the user has answered.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) return -1;
  if (!isOwnFifo(fd)) {
    close(fd);
    return -1;
  }
  const Clock::time_point start = Clock::now();
  Clock::time_point lastLivenessCheck = start;
  int result = -1;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready > 0 && (p.revents & POLLIN)) {
      unsigned char wire[kPopupMessageMax];
      const ssize_t n = read(fd, wire, sizeof wire);
      if (n > 0) {
        int length = capacity;
        if (msg_Decrypt(wire, static_cast<int>(n), reply, &length) == 0) result = length;
        secureWipe(wire, static_cast<std::size_t>(n));
      }
      break;
    }
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) break;  // closed without a reply
    if (ready < 0 && errno != EINTR) break;
    if (wait == ReplyWait::kBounded) {
      if (elapsedMs(start) >= kPopupTipReplyTimeoutMs) break;
    } else if (std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastLivenessCheck).count() >= 500) {
      lastLivenessCheck = Clock::now();
      if (!popupProcessRunning(directLink)) break;
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  close(fd);
  return result;
}

bool popupProcessRunning(bool directLink) {
  const std::string wanted = directLink ? kPopupProgramDezo : kPopupProgram;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;  // cannot tell: keep waiting for the user
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string file = std::string("/proc/") + entry->d_name + "/cmdline";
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
  return found;
}
