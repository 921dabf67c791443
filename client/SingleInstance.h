#pragma once
// One client per user: an fcntl write lock on a file of the user's runtime
// folder (or, without one, a file of /tmp whose name carries the user id).

#include <string>

#include "ClientDefine.h"

// Descriptor of the held lock file, -1 while none is held.
extern int lock_fd;

// $XDG_RUNTIME_DIR/MRV0022_single_ebank.lock when the variable names an
// absolute folder of this user that nobody else can enter, else
// /tmp/MRV0022_single_ebank.<uid>.lock.
std::string SingleInstanceLockPath();

enum class LockResult {
  kAcquired,       // this process is the instance
  kHeldElsewhere,  // another process holds the lock
  kFailed,         // the file could not be opened or locked (reported)
};

// Opens (creating it 0666 less the umask) and locks the file at pszPath. A
// link at the path is not followed, and a file of another user is refused
// (kFailed): it is never locked or used.
LockResult TakeSingleInstanceLock(const char* pszPath);

// Exit handler: removes the lock file and releases the lock. Returns the
// removal's result, -1 when no lock was held.
int cleanup();
