#ifndef TUVK_SKFEXPORT_H
#define TUVK_SKFEXPORT_H

// What every export source of the library includes: the interface's
// declarations with default visibility (the library is compiled hidden, its
// version script picks the exports), and the module's guard.

#pragma GCC visibility push(default)
#include "skf.h"
#include "tuvk_sn.h"
#pragma GCC visibility pop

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

// Runs an export's body under the module lock; no exception reaches the host.
template <class Body>
ULONG Guarded(Body&& body) {
  return GuardedCall(ModuleLock(), static_cast<ULONG>(SAR_FAIL), std::forward<Body>(body));
}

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
