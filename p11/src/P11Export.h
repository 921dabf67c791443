#ifndef TUVK_P11EXPORT_H
#define TUVK_P11EXPORT_H

// What every export source of the module includes: the Cryptoki
// declarations and the module's guard.

#include "Cryptoki.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ExportGuard.h"

namespace p11 {

class SlotObject;

// One lock for the whole module: the slot table, the sessions and the PIN
// caches are shared by every thread of the host, which may call from several.
std::mutex& ModuleLock();

// An export's hold of the module lock, the lockable that Guarded hands to
// the export guard. While it is held it is the thread's current hold.
//
// The module lets go of the lock around every call into the token API
// (WithoutModuleLock): such a call may wait for the key's device lock, which
// another thread holds while the user answers a PIN dialog, a message or the
// key's button, and may itself wait for the user; the host's other threads
// go on meanwhile. The slots the export looked up stay alive until it ends
// (kept here), so a slot removed meanwhile is never freed under it; what the
// export finds after such a call must be checked again.
class ModuleHold {
 public:
  ModuleHold() = default;
  ~ModuleHold();
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;

  void lock();
  void unlock();

  // The hold of the export running on this thread; null outside an export.
  static ModuleHold* current();
  // Keeps the slot alive until the export ends.
  void keep(std::shared_ptr<SlotObject> slot);

 private:
  template <class Op>
  friend auto WithoutModuleLock(Op&& op) -> decltype(op());

  std::unique_lock<std::mutex> lock_{ModuleLock(), std::defer_lock};
  std::vector<std::shared_ptr<SlotObject>> kept_;
  ModuleHold* previous_ = nullptr;
};

// Runs an export's body under the module lock; no exception reaches the host.
template <class Body>
CK_RV Guarded(Body&& body) {
  ModuleHold hold;
  return GuardedCall(hold, static_cast<CK_RV>(CKR_GENERAL_ERROR), std::forward<Body>(body));
}

// Runs op (a token API call) with the module lock let go when this thread
// holds it, and takes it again afterwards.
template <class Op>
auto WithoutModuleLock(Op&& op) -> decltype(op()) {
  ModuleHold* hold = ModuleHold::current();
  struct Relock {
    ModuleHold* hold;
    ~Relock() {
      if (hold != nullptr) hold->lock_.lock();
    }
  } relock{hold};
  if (hold != nullptr) hold->lock_.unlock();
  return op();
}

}  // namespace p11

#endif
