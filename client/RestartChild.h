#pragma once
// The child of a restart: waits until the process it was forked from has
// ended, then replaces itself with the start script. Everything it needs is
// prepared before the fork, because the child of a process with many threads
// may only make async-signal-safe calls.

#include <sys/types.h>

#include "ProgramStart.h"

struct RestartPlan {
  // The shell's start, prepared for the child's exec: the new instance gets
  // what every program the client starts gets (ProgramStart.h).
  explicit RestartPlan(char* const* argv);
  programstart::PreparedStart start;
  pid_t nParent = 0;  // the process that forks, saved before the fork
  int nMaxFd = 0;     // descriptors below this are closed in a loop
                      // where the kernel has no close_range
  int nPauseBeforeWaitMs = 0;  // a pause between arming the death signal
                               // and the wait (0; tests widen that moment)
};

// Prepares the start of /bin/bash with argv (the shell's argument list,
// null-terminated) and reads the descriptor limit and the caller's pid.
RestartPlan MakeRestartPlan(char* const* argv);

// Forks the child; the parent gets the child's pid (or -1, errno set).
pid_t ForkRestartChild(const RestartPlan& plan);
