#ifndef TUVK_PIDOF_H
#define TUVK_PIDOF_H

#include <string>

// pidof's first line of output for a program name (the process ids of that
// name, blank-separated, with its line break), run with an argument vector,
// never through a shell. Empty when pidof finds none or cannot be run.
std::string PidofFirstLine(const char* programName);

#endif
