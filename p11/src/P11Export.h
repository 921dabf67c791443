#ifndef TUVK_P11EXPORT_H
#define TUVK_P11EXPORT_H

// What every export source of the module includes: the Cryptoki
// declarations and the module's guard.

#include "Cryptoki.h"

#include <mutex>
#include <utility>

#include "ExportGuard.h"

namespace p11 {

// One lock for the whole module: the slot table, the sessions and the PIN
// caches are shared by every thread of the host, which may call from several.
std::mutex& ModuleLock();

// Runs an export's body under the module lock; no exception reaches the host.
template <class Body>
CK_RV Guarded(Body&& body) {
  return GuardedCall(ModuleLock(), static_cast<CK_RV>(CKR_GENERAL_ERROR), std::forward<Body>(body));
}

}  // namespace p11

#endif
