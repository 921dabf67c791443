#pragma once
// Machine-wide single instance: an fcntl write lock on a file in /tmp.

#include "ClientDefine.h"

// Descriptor of the held lock file, -1 while none is held.
extern int lock_fd;

constexpr const char* kSingleInstanceLockFile = CLIENT_SINGLE_INSTANCE_LOCK;

enum class LockResult {
  kAcquired,       // this process is the instance
  kHeldElsewhere,  // another process holds the lock
  kFailed,         // the file could not be opened or locked (reported)
};

LockResult TakeSingleInstanceLock(const char* pszPath = kSingleInstanceLockFile);

// Exit handler: removes the lock file and releases the lock. Returns the
// removal's result, -1 when no lock was held.
int cleanup();
