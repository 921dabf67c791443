#ifndef TUVK_SKFEXPORT_H
#define TUVK_SKFEXPORT_H

// What every export source of the library includes: the interface's
// declarations with default visibility (the library is compiled hidden, its
// version script picks the exports), and the module's guard.

#pragma GCC visibility push(default)
#include "skf.h"
#include "tuvk_sn.h"
#pragma GCC visibility pop

#include <memory>
#include <mutex>
#include <utility>

#include "CSkfInterfaceManager.h"
#include "ExportGuard.h"
#include "SkfHandles.h"

namespace skf {

// One lock for the whole library: the manager's lists, the reusable PIN and
// the direct-link flag are shared by all threads of the host. Recursive,
// because the serial-number exports call the SKF exports.
std::recursive_mutex& ModuleLock();

// The module lock as the exports take it: counts how deeply this thread
// holds it, so that WithoutModuleLock can let go of all of it.
struct ModuleLockHold {
  void lock();
  void unlock();
  // How many times this thread holds the module lock.
  static int depth();
};

// Runs an export's body under the module lock; no exception reaches the host.
template <class Body>
ULONG Guarded(Body&& body) {
  ModuleLockHold hold;
  return GuardedCall(hold, static_cast<ULONG>(SAR_FAIL), std::forward<Body>(body));
}

// Runs op with the module lock let go (all of this thread's holds) and takes
// it again afterwards: for the token calls that may wait for the user (a PIN
// dialog, a message, the confirmation window, the key's button), so that the
// host's other threads go on meanwhile. op must touch none of the manager's
// objects (another thread may close or move them meanwhile): it works on
// copies, and the caller finds its objects again by their handles after it.
template <class Op>
auto WithoutModuleLock(Op&& op) -> decltype(op()) {
  const int depth = ModuleLockHold::depth();
  ModuleLockHold hold;
  for (int i = 0; i < depth; ++i) hold.unlock();
  struct Relock {
    ModuleLockHold& hold;
    int depth;
    ~Relock() {
      for (int i = 0; i < depth; ++i) hold.lock();
    }
  } relock{hold, depth};
  return op();
}

// A call's hold of one key's work lock (CDeviceObj::keyWork). Made with the
// module lock held; the wait for a key another thread works on lets go of
// the module lock, so that calls on other keys and calls that need no key
// go on meanwhile. The caller finds its objects again by their handles
// afterwards. A null lock (no such device) holds nothing.
class KeyWork {
 public:
  explicit KeyWork(std::shared_ptr<std::recursive_mutex> lock) : lock_(std::move(lock)) {
    if (lock_) WithoutModuleLock([this] { lock_->lock(); });
  }
  ~KeyWork() {
    if (lock_) lock_->unlock();
  }
  KeyWork(const KeyWork&) = delete;
  KeyWork& operator=(const KeyWork&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> lock_;
};

// The manager, or null when it is not ready.
inline CSkfInterfaceManager* ReadyManager() {
  CSkfInterfaceManager& manager = CSkfInterfaceManager::getInstance();
  return manager.isReady() ? &manager : nullptr;
}

// Runs a manager method; SAR_FAIL when the manager is not ready.
template <class Method>
ULONG WithManager(Method&& method) {
  CSkfInterfaceManager* manager = ReadyManager();
  if (manager == nullptr) return SAR_FAIL;
  return method(*manager);
}

// Reads a caller's handle (device, application, container or key) and runs
// the manager's method on its 32-bit value; a value that is no handle of
// ours answers SAR_INVALIDHANDLEERR.
template <class Method>
ULONG WithHandle(const void* handle, Method&& method) {
  uint32_t value = 0;
  if (!HandleValue(handle, &value)) return SAR_INVALIDHANDLEERR;
  return WithManager([&](CSkfInterfaceManager& m) { return method(m, value); });
}

}  // namespace skf

#endif
