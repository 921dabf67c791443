#include "SingleInstance.h"

#include <unistd.h>

#include "Pidof.h"

bool isProcessExistTool(const char* programName) {
  // Another pop-up of this user besides this one: another user's pop-up
  // cannot answer on this user's pipes.
  for (int id : PidofOwnProcesses(programName)) {
    if (id != static_cast<int>(getpid())) return true;
  }
  return false;
}
