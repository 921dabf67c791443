#ifndef TUVK_EXPORTGUARD_H
#define TUVK_EXPORTGUARD_H

#include <cxxabi.h>

#include <mutex>
#include <utility>

// The body of every extern "C" export of the key libraries runs through
// GuardedCall: under the module's lock, and with no exception reaching the C
// caller. Any exception (the byte strings throw the integer 1, allocation
// throws std::bad_alloc) becomes the export's failure code:
//
//   extern "C" ULONG SKF_Example(DEVHANDLE hDev) {
//     return GuardedCall(g_moduleLock, SAR_FAIL, [&] { return exampleBody(hDev); });
//   }
//
// Lock is any lockable the module owns (std::mutex, or std::recursive_mutex
// where an export calls another). Taking the lock is guarded too.
//
// Thread cancellation unwinds with an object-less exception that only its
// own catch clause may see, and that must be rethrown; the undefined-
// behaviour sanitizer reads that catch as binding a null reference.
template <class Lock, class Result, class Body>
__attribute__((no_sanitize("undefined"))) Result GuardedCall(Lock& lock, Result failure, Body&& body) {
  try {
    std::lock_guard<Lock> hold(lock);
    return static_cast<Result>(std::forward<Body>(body)());
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on; swallowing it aborts the process
  } catch (...) {
    return failure;
  }
}

#endif
