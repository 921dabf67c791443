#include "SingleInstance.h"

#include <unistd.h>

#include <string>

#include "InstanceLock.h"
#include "Pidof.h"

bool isProcessExistTool(const char* programName) {
  // The instance is whoever holds the build's lock; a later start ends
  // itself. Only without a lock file of this user's is the running pop-up
  // found by its name: one of this user's started before this one (another
  // user's pop-up cannot answer on this user's pipes, and one started after
  // this one ends itself).
  const std::string lock = std::string("/tmp/") + programName + ".lock";
  return AnotherInstanceRuns(lock.c_str(), [programName] {
    const int self = static_cast<int>(getpid());
    for (int id : PidofOwnProcesses(programName)) {
      if (id != self && StartedBefore(id, self)) return true;
    }
    return false;
  });
}
