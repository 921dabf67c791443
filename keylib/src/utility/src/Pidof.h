#ifndef TUVK_PIDOF_H
#define TUVK_PIDOF_H

#include <string>
#include <vector>

// pidof's first line of output for a program name (the process ids of that
// name, blank-separated, with its line break), run with an argument vector,
// never through a shell. Empty when pidof finds none or cannot be run.
std::string PidofFirstLine(const char* programName);

// Whether the process belongs to this user (its /proc folder is owned by the
// effective user id). A program of another user with the same name (a
// second desktop session, a root run) is not this user's instance.
bool ProcessOfThisUser(int pid);

// The process ids on pidof's first line that belong to this user.
std::vector<int> PidofOwnProcesses(const char* programName);

// Whether process `pid` started before process `other`: the earlier start
// time since boot, the lower id within one clock tick. False when either is
// gone. Of two instances started at once, each finds the other; only the
// later one must give way, or both end and none runs.
bool StartedBefore(int pid, int other);

#endif
