#ifndef TUVK_FILE_LOCK_H
#define TUVK_FILE_LOCK_H

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Singleton.h"

// The system-wide lock that keeps processes from using the key at the same
// time: a process holds it while one of its sockets is bound to a fixed name
// in the abstract AF_UNIX namespace. The system frees the name when the
// socket is closed, also when the holder crashes; the socket is closed on
// exec.
class TUVK_FileLock : public Singleton<TUVK_FileLock> {
 public:
  // The lock's name among abstract sockets (no terminating zero).
  static const char kName[];

  // Takes the lock if it is free; true when this process holds it afterwards.
  bool lock();
  // Gives the lock back; nothing when it is not held.
  void unlock();

 private:
  friend class Singleton<TUVK_FileLock>;
  friend class LockGuard;

  TUVK_FileLock() = default;
  ~TUVK_FileLock() override;

  std::mutex descriptorMutex_;  // lock() and unlock() may race between threads
  int descriptor_ = -1;
  pid_t binder_ = -1;  // the process that bound it (a forked child did not)

  // Threads of this process: a guard's thread owns holder_ as long as its
  // outermost guard lives; nested guards on that thread only count depth_.
  std::mutex holder_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

// Holds the lock for its lifetime. Construction waits (retrying every
// second, without a time-out) while another process holds it, and while
// another thread of this process holds a guard. A guard made on a thread
// that already holds one does not wait; the lock stays held until that
// thread's outermost guard ends.
class LockGuard {
 public:
  LockGuard();
  virtual ~LockGuard();

  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

#endif
