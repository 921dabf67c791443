#include "StartInstance.h"

#include <cstdio>

#include "ProgramFolder.h"

InstanceStart TakeInstanceAndFolder(const std::string& strInstalled, const std::vector<std::string>& vecLockPaths) {
  InstanceStart start;
  if (!ChooseProgramFolder(strInstalled, start.strFolder, start.strError)) {
    start.strError = "program folder: " + start.strError;
    return start;
  }
  start.lock = TakeSingleInstanceLocks(vecLockPaths, &start.strBlockedLock, &start.lockOwner);
  if (start.strFolder == strInstalled) return start;
  if (start.lock != LockResult::kAcquired) {
    // Another start runs (or none may): its folder is left as it is.
    std::string strError;
    start.fdFolder = OpenProgramFolderAsItIs(start.strFolder, strError);
    if (start.fdFolder < 0) fprintf(stderr, "program folder: %s\n", strError.c_str());
    return start;
  }
  if (!PrepareProgramFolder(start.strFolder, strInstalled, start.strError, &start.fdFolder, &start.vecNotices)) {
    start.strError = "program folder: " + start.strError;
    start.lock = LockResult::kFailed;
    cleanup();
  }
  return start;
}
