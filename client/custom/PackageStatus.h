#pragma once
// The package manager's status query: running a program with an argument
// vector and reading its answer, shared by the client's own version look-up
// and the environment check's package check.

#include <string>

// Runs `argv` (found on PATH, no shell) and returns everything it writes on
// standard output; false when it cannot be started.
bool RunAndCapture(char* const argv[], std::string& output);

// The value of the line "Version: <value>" of a `dpkg -s` answer (never
// "Config-Version:" or a description line); empty when there is none.
std::string DpkgVersionLine(const std::string& output);

// The answer carries the line "Status: install ok installed" (a package
// removed with its configuration files kept does not).
bool DpkgStatusInstalled(const std::string& output);
