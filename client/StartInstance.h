#pragma once
// The browser process's first step: the user's single-instance lock, then
// the program folder. Only the start that holds the lock checks, remakes or
// clears the folder (and what an earlier remake left beside it), so a
// running client's folder is never changed under it and two starts at once
// never work on it together; any other start opens it as it is.

#include <sys/types.h>

#include <string>
#include <vector>

#include "SingleInstance.h"

struct InstanceStart {
  LockResult lock = LockResult::kFailed;
  // The program folder to enter: the user's folder open here (the caller
  // closes it), else -1 and strFolder is the installed folder.
  int fdFolder = -1;
  std::string strFolder;
  // kFailed for the folder: why it cannot be used (to be shown). Empty when
  // the lock itself failed (reported already).
  std::string strError;
  // kOtherUser: the lock file's name and the user whose object holds it.
  std::string strBlockedLock;
  uid_t lockOwner = 0;
  // What the folder step has to tell the user once (a leftover kept for
  // another user's entries).
  std::vector<std::string> vecNotices;
};

// Takes the locks of vecLockPaths (TakeSingleInstanceLocks); with them held,
// prepares the program folder (PrepareProgramFolder), letting the locks go
// again when it cannot be used. Without them the folder is only opened.
InstanceStart TakeInstanceAndFolder(const std::string& strInstalled, const std::vector<std::string>& vecLockPaths);
