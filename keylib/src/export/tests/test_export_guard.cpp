/*
 * Tests GuardedCall with locks that can be observed and bodies that return, throw or are
 * cancelled. Two properties are checked throughout: the caller gets either the body's result or
 * the given failure code, and a lock that was taken is free again afterwards. RecordingLock shows
 * this from inside the calling thread, while freeForOthers probes real mutexes from a second
 * thread.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ExportGuard.h"

namespace {

// Failure codes as the two export sets answer them.
const unsigned long kSarFail = 0x0A000001UL;
const unsigned long kCkrGeneralError = 0x00000005UL;

// A lock that records its use, so the body can see it is held.
struct RecordingLock {
  bool held = false;
  // Counted apart from the held flag, because the flag alone would not reveal a lock taken or
  // released twice.
  int locks = 0;
  int unlocks = 0;
  void lock() {
    held = true;
    ++locks;
  }
  void unlock() {
    held = false;
    ++unlocks;
  }
};

// Has no base class, so a handler for std::exception would miss it and a catch-all is needed.
struct UnknownThrowable {};

// Whether another thread could take the lock right now.
template <class Mutex>
bool freeForOthers(Mutex& mutex) {
  // The probe needs its own thread: try_lock by the owner is undefined for std::mutex and succeeds
  // for a recursive one. It does not block, so it can run while the body holds the lock, and get()
  // waits until the probe has let go.
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.try_lock()) return false;
           mutex.unlock();
           return true;
         })
      .get();
}

TEST(ExportGuardTest, AnyExceptionBecomesTheFailureCodeAndReleasesTheLock) {
  struct Case {
    const char* name;
    std::function<void()> throwIt;
  };
  const Case cases[] = {
      {"byte string's int 1", [] { throw 1; }},
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"runtime_error", [] { throw std::runtime_error("device gone"); }},
      {"unknown type", [] { throw UnknownThrowable(); }},
      {"text", [] { throw std::string("raw text"); }},
  };
  // Two different codes show that the guard returns the one it was given, not a fixed value.
  for (unsigned long failure : {kSarFail, kCkrGeneralError}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with failure " + std::to_string(failure));
      RecordingLock lock;
      bool heldInBody = false;
      const unsigned long rc = GuardedCall(lock, failure, [&]() -> unsigned long {
        // Noted before throwing, since nothing after the throw runs.
        heldInBody = lock.held;
        c.throwIt();
        return 0;
      });
      EXPECT_EQ(rc, failure);
      EXPECT_TRUE(heldInBody);
      EXPECT_FALSE(lock.held);
      EXPECT_EQ(lock.locks, 1);
      EXPECT_EQ(lock.unlocks, 1);
    }
  }
}

TEST(ExportGuardTest, NormalResultPassesThroughUnderTheLock) {
  // The failure code passed below is 5, which is not among these results, so a mix-up would show.
  // kSarFail is included because a body may return an error value normally, and that must pass
  // through too.
  for (unsigned long result : {0UL, 0x0A000010UL, kSarFail}) {
    RecordingLock lock;
    bool heldInBody = false;
    EXPECT_EQ(GuardedCall(lock, kCkrGeneralError, [&] {
                heldInBody = lock.held;
                return result;
              }),
              result);
    EXPECT_TRUE(heldInBody);
    EXPECT_FALSE(lock.held);
    EXPECT_EQ(lock.unlocks, 1);
  }
  // A body of another integer type is converted to the export's type.
  RecordingLock lock;
  // The literal is an int, while the result type is taken from the failure code, here unsigned
  // long.
  EXPECT_EQ(GuardedCall(lock, kSarFail, [] { return 0x0A00000B; }), 0x0A00000BUL);
}

TEST(ExportGuardTest, ModuleMutexIsHeldDuringTheBodyOnly) {
  std::mutex mutex;
  // Starts as true, so a body that did not run would fail the check below. It is set again before
  // the second call for the same reason.
  bool freeInBody = true;
  EXPECT_EQ(GuardedCall(mutex, kSarFail, [&] {
              freeInBody = freeForOthers(mutex);
              return 0UL;
            }),
            0UL);
  EXPECT_FALSE(freeInBody);
  EXPECT_TRUE(freeForOthers(mutex));

  freeInBody = true;
  EXPECT_EQ(GuardedCall(mutex, kSarFail,
                        [&]() -> unsigned long {
                          freeInBody = freeForOthers(mutex);
                          throw 1;
                        }),
            kSarFail);
  EXPECT_FALSE(freeInBody);
  EXPECT_TRUE(freeForOthers(mutex));
}

TEST(ExportGuardTest, RecursiveMutexLetsAnExportCallAnother) {
  std::recursive_mutex mutex;
  const unsigned long rc = GuardedCall(mutex, kSarFail, [&] {
    // The inner guard turns its exception into kSarFail, so the outer body carries on with an
    // ordinary value. With a plain std::mutex, this second lock by the same thread would be
    // undefined.
    const unsigned long inner = GuardedCall(mutex, kSarFail, []() -> unsigned long { throw std::bad_alloc(); });
    // The inner call's unlock merely lowers the ownership count from 2 to 1.
    EXPECT_FALSE(freeForOthers(mutex));  // the outer call still holds it
    return inner == kSarFail ? 0UL : 1UL;
  });
  EXPECT_EQ(rc, 0UL);
  EXPECT_TRUE(freeForOthers(mutex));
}

TEST(ExportGuardTest, LockThatCannotBeTakenGivesTheFailureWithoutRunningTheBody) {
  struct BrokenLock {
    // Throws while the guard is taking the lock, so no lock is held, the body is skipped and there
    // is nothing to unlock.
    void lock() { throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur)); }
    void unlock() {}
  } lock;
  bool ran = false;
  EXPECT_EQ(GuardedCall(lock, kCkrGeneralError, [&] {
              ran = true;
              return 0UL;
            }),
            kCkrGeneralError);
  EXPECT_FALSE(ran);
}

// Cancelling a thread inside an export unwinds through the guard (swallowing
// the unwind would abort the process) and still releases the lock.
std::mutex g_cancelMutex;

void* cancelledExport(void*) {
  GuardedCall(g_cancelMutex, kSarFail, [] {
    // With the default deferred cancellation this just marks the request. The thread starts to
    // unwind at pthread_testcancel, and the return below it serves to give the lambda its result
    // type.
    pthread_cancel(pthread_self());
    pthread_testcancel();
    return 0UL;
  });
  return nullptr;
}

TEST(ExportGuardTest, ThreadCancellationUnwindsThroughAndReleasesTheLock) {
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, cancelledExport, nullptr), 0);
  void* result = nullptr;
  // The join waits until the unwinding is over, so the mutex is probed in its final state.
  ASSERT_EQ(pthread_join(thread, &result), 0);
  // A thread that ran to its end would give the null pointer from cancelledExport instead.
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(freeForOthers(g_cancelMutex));
}

}  // namespace
