#ifndef TUVK_OWNLOCKFILE_H
#define TUVK_OWNLOCKFILE_H

// The lock files of one user's processes in a shared folder (the client's
// single instance, the pop-up conversations): opened only when they are this
// user's alone, so nobody else can open them and hold a lock on them.

#include <sys/types.h>

enum class LockFileOpen {
  kOpened,     // *fd is this user's regular file with mode 0600
  kOtherUser,  // another user's object, or one of this user's open to others that cannot be removed
  kFailed,     // anything else (errno tells: a link of this user, no room ...)
};

// Opens the lock file at path, made exclusively with mode 0600 when missing,
// never through a link. A file of this user open to others is removed and
// made anew, so a descriptor opened while it was open to others (and a lock
// held through it) stays on the old file. *owner gets the owner of what
// holds the name when the result is kOtherUser.
LockFileOpen OpenOwnLockFile(const char* path, int* fd, uid_t* owner);

// Whether path still names the file open at fd: a lock on a file removed
// since protects nothing.
bool StillNamesFile(int fd, const char* path);

#endif
