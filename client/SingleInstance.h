#pragma once
// One client per user: an fcntl write lock on a file of the user's runtime
// folder (/run/user/<uid>), or, without one, on the fixed file in /tmp, or on
// its name followed by "." and the user id while another user's object holds
// the fixed name (PerUserName.h).

#include <sys/types.h>

#include <string>

#include "ClientDefine.h"

// Descriptor of the held lock file, -1 while none is held.
extern int lock_fd;

// The fixed name of the lock file, "/tmp/MRV0022_single_ebank.lock".
extern const char kSingleInstanceLockFile[];

// /run/user/<uid>/MRV0022_single_ebank.lock when that folder is this user's
// and nobody else can enter it, else the fixed name in /tmp or its fallback.
std::string SingleInstanceLockPath();

enum class LockResult {
  kAcquired,       // this process is the instance
  kHeldElsewhere,  // another process holds the lock
  kFailed,         // the file could not be opened or locked (reported)
  kOtherUser,      // another user's object holds the name (reported)
};

// Locks the file at pszPath, made exclusively with mode 0600 when missing. A
// link at the path is not followed; an existing file is used only when the
// opened descriptor is a regular file of this user (a wider mode is narrowed,
// so nobody else can open it and take a lock on it). Another user's object is
// refused (kOtherUser, its owner in *pOwner): it is never locked or used.
LockResult TakeSingleInstanceLock(const char* pszPath, uid_t* pOwner = nullptr);

// Exit handler: removes the lock file and releases the lock. Returns the
// removal's result, -1 when no lock was held.
int cleanup();
