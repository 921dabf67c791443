#include <pthread.h>

#include <cstdint>

#include "SkfExport.h"

namespace skf {

namespace {
std::recursive_mutex g_moduleLock;
}

std::recursive_mutex& ModuleLock() { return g_moduleLock; }

namespace {
// This thread's depth, in a POSIX thread key rather than a thread_local: a
// thread_local of a library loaded with dlopen lives in dynamic TLS, whose
// blocks the leak check of the sanitizer build's AddressSanitizer runtime
// (GCC 12) may misread at exit and crash on (see the PKCS#11 module's
// current hold). Made on first use, deleted when the library is unloaded.
class DepthKey {
 public:
  DepthKey() { made_ = pthread_key_create(&key_, nullptr) == 0; }
  ~DepthKey() {
    if (made_) pthread_key_delete(key_);
  }
  DepthKey(const DepthKey&) = delete;
  DepthKey& operator=(const DepthKey&) = delete;

  int get() const { return made_ ? static_cast<int>(reinterpret_cast<intptr_t>(pthread_getspecific(key_))) : 0; }
  void set(int depth) {
    if (made_) pthread_setspecific(key_, reinterpret_cast<void*>(static_cast<intptr_t>(depth)));
  }

 private:
  pthread_key_t key_{};
  bool made_ = false;
};

DepthKey& depthKey() {
  static DepthKey key;
  return key;
}
}  // namespace

void ModuleLockHold::lock() {
  g_moduleLock.lock();
  depthKey().set(depthKey().get() + 1);
}

void ModuleLockHold::unlock() {
  depthKey().set(depthKey().get() - 1);
  g_moduleLock.unlock();
}

int ModuleLockHold::depth() { return depthKey().get(); }

}  // namespace skf
