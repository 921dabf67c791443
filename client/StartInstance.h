#pragma once
// The browser process's first step: the user's single-instance lock, then
// the program folder. Only the start that holds the lock checks, remakes or
// clears the folder (and what an earlier remake left beside it), so a
// running client's folder is never changed under it and two starts at once
// never work on it together; any other start leaves it alone and hands
// its user type and URL over to the running client.

#include <sys/types.h>

#include <string>
#include <vector>

#include "SingleInstance.h"
#include "StartupArgs.h"

struct InstanceStart {
  LockResult lock = LockResult::kFailed;
  // The program folder to enter: the user's folder open here (the caller
  // closes it), else -1 and strFolder is the installed folder. Only the
  // start that holds the lock opens the user's folder.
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
// again when it cannot be used. Without them the folder is not touched.
InstanceStart TakeInstanceAndFolder(const std::string& strInstalled, const std::vector<std::string>& vecLockPaths);

// How long a later start waits for the running client to take its user
// type and URL (HandOverToRunningClient). The client's receiver comes up
// once its program folder is ready and its window built; remaking a folder
// found open to others with 20,000 files took 3 to 6 s on a loaded
// developer machine: ten times that.
constexpr int kHandOverBoundMs = 60000;

// A start that found the lock held (kHeldElsewhere) writes nothing: it
// waits, up to nBoundMs, until the lock's holder owns the client's bus
// name (its receiver is up), sends it "Activate" with the URL and the user
// type (ActivateTypeArgument) once, and waits for the answer that it was
// carried out. Returns the exit status: 0 carried out; 1 not (no session
// bus, the running client ended meanwhile, no receiver in time, no answer,
// refused), said on standard error.
int HandOverToRunningClient(const StartupArgs& args, const std::vector<std::string>& vecLockPaths, int nBoundMs);
