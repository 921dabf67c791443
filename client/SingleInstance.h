#pragma once
// One client per user: an fcntl write lock on a file of the user's runtime
// folder (/run/user/<uid>), or, without one, on both the fixed file in /tmp
// and its name followed by "." and the user id, wherever no other user's
// object holds the name (PerUserName.h). Taking both keeps another user from
// splitting two starts of the user between the two names by making and
// removing an object at the fixed name meanwhile.

#include <sys/types.h>

#include <string>
#include <vector>

#include "ClientDefine.h"

// Descriptor of the held lock file (the first one taken), -1 while none is
// held.
extern int lock_fd;

// The fixed name of the lock file, "/tmp/MRV0022_single_ebank.lock".
extern const char kSingleInstanceLockFile[];

// The lock files, in the order they are taken:
// /run/user/<uid>/MRV0022_single_ebank.lock when that folder is this user's
// and nobody else can enter it, else the fixed name's fallback and the fixed
// name in /tmp.
std::vector<std::string> SingleInstanceLockPaths();

enum class LockResult {
  kAcquired,       // this process is the instance
  kHeldElsewhere,  // another process holds the lock
  kFailed,         // the file could not be opened or locked (reported)
  kOtherUser,      // another user's object holds the name (the caller tells)
};

// Locks the file at pszPath, made exclusively with mode 0600 when missing. A
// link at the path is not followed; an existing file is used only when the
// opened descriptor is a regular file of this user with no access for others
// (one of the user's that has it is removed and made anew, so nobody who
// opened it meanwhile can hold a lock on the new one). Another user's object,
// or one that cannot be removed, is refused (kOtherUser, its owner in
// *pOwner): it is never locked or used.
LockResult TakeSingleInstanceLock(const char* pszPath, uid_t* pOwner = nullptr);

// Locks every one of the files that this user can hold, in their order. The
// instance is this process when it holds at least one and no other process
// holds any; a name passed by as another user's is tried once more after the
// others are held, so that starts racing with that user's changes still
// find each other. When every name is another user's: kOtherUser, with the
// first such name in *pBlocked and its owner in *pOwner. Whatever was taken
// is let go unless the result is kAcquired.
LockResult TakeSingleInstanceLocks(const std::vector<std::string>& vecPaths, std::string* pBlocked = nullptr,
                                   uid_t* pOwner = nullptr);

// The process that holds the lock on one of the files at vecPaths (a
// regular file of this user), by F_GETLK; 0 when none is held. With
// pbEnding: whether that holder has begun to end (MarkSingleInstanceEnding).
pid_t SingleInstanceHolder(const std::vector<std::string>& vecPaths, bool* pbEnding = nullptr);

// The instance has begun to end (its quit began; its teardown may still
// take a while): the locks stay, so nobody else starts on its folder, but a
// later start can tell, without asking the instance, that it should wait
// for the lock instead of handing itself over. The mark is the lock's
// second byte let go; a holder of an earlier version locks the whole file
// and never looks ending.
void MarkSingleInstanceEnding();

// Exit handler: removes the lock files and releases the locks. Returns the
// removal's result, -1 when no lock was held. Two threads may call it at
// once (main's exit handler, a signal's forced end): one removes, the other
// returns -1 once the files are gone.
int cleanup();
