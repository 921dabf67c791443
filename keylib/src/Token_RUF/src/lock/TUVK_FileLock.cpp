/*
 * Keeps other processes off the key by binding a socket to a fixed name, and orders this process's
 * threads in front of that. A guard takes holder_ first, then the name, and only then records its
 * thread as owner; the last guard undoes this in reverse.
 */
#include "TUVK_FileLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>

const char TUVK_FileLock::kName[] = "tuvk_shared_marovia_mutex";

namespace {

constexpr size_t kNameLength = sizeof(TUVK_FileLock::kName) - 1;
// The family, the zero byte that selects the abstract namespace, the name.
static_assert(offsetof(sockaddr_un, sun_path) + 1 + kNameLength == kNameLength + 3,
              "the address length is the name's length plus 3");

constexpr std::chrono::seconds kRetryInterval{1};

}  // namespace

TUVK_FileLock::~TUVK_FileLock() { unlock(); }

bool TUVK_FileLock::lock() {
  std::lock_guard<std::mutex> guard(descriptorMutex_);
  if (descriptor_ != -1 && binder_ == getpid()) return true;
  if (descriptor_ != -1) {
    // A copy inherited through fork: the parent holds the name, not this
    // process. Dropping the copy leaves the parent's hold as it is.
    close(descriptor_);
    descriptor_ = -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  address.sun_path[0] = '\0';
  std::memcpy(address.sun_path + 1, kName, kNameLength);
  // Each byte within the given length counts as part of an abstract name, so the exact length is
  // passed: 2 + 1 + 25 = 28. Passing sizeof address would bind a different name.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address),
           static_cast<socklen_t>(kNameLength + 3)) != 0) {
    close(fd);
    return false;
  }
  descriptor_ = fd;
  binder_ = getpid();
  return true;
}

void TUVK_FileLock::unlock() {
  std::lock_guard<std::mutex> guard(descriptorMutex_);
  if (descriptor_ == -1) return;
  close(descriptor_);
  descriptor_ = -1;
}

LockGuard::LockGuard() {
  TUVK_FileLock& fileLock = TUVK_FileLock::getInstance();
  // Only this thread can have stored its own id, so a match proves it already owns holder_ and may
  // change depth_ without waiting.
  if (fileLock.owner_.load() == std::this_thread::get_id()) {
    ++fileLock.depth_;
    return;
  }
  fileLock.holder_.lock();
  while (!fileLock.lock()) std::this_thread::sleep_for(kRetryInterval);
  fileLock.owner_.store(std::this_thread::get_id());
  fileLock.depth_ = 1;
}

LockGuard::~LockGuard() {
  TUVK_FileLock& fileLock = TUVK_FileLock::getInstance();
  if (--fileLock.depth_ > 0) return;
  fileLock.unlock();
  // Cleared before holder_ is released; afterwards it could erase the id of the next owner.
  fileLock.owner_.store(std::thread::id());
  fileLock.holder_.unlock();
}
