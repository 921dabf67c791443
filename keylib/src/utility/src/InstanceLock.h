#ifndef TUVK_INSTANCELOCK_H
#define TUVK_INSTANCELOCK_H

// One running instance of a program per user: a lock on a file of this
// user's, held until the process ends. Two instances started at once settle
// it between them, where two that look for each other by process name can
// each find the other and both give way.

#include <functional>

enum class InstanceLock {
  kTaken,          // this process is the instance
  kHeldElsewhere,  // another process of this user holds it
  kUnavailable,    // no file of this user's can hold it (another user's objects at its names, no room ...)
};

// Takes the lock on this user's name for the fixed path (PerUserName.h),
// without waiting. When taken, the descriptor stays open (close-on-exec) for
// the life of the process; the file is never removed, so its name stays with
// this user.
InstanceLock TakeInstanceLock(const char* fixedPath);

// A program's start: whether another instance runs. Held elsewhere, yes;
// taken here, no (this process is the instance); without a lock file of
// this user's, what `byName` finds.
bool AnotherInstanceRuns(const char* fixedPath, const std::function<bool()>& byName);

#endif
