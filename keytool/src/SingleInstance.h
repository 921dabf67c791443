// One key tool per session: a second start finds the running tool by its
// program name and wakes it through a file in /tmp, which the running tool
// watches (under this user's name for kWakeUpFile, PerUserName.h).
#ifndef TUVK_KEYTOOL_SINGLE_INSTANCE_H
#define TUVK_KEYTOOL_SINGLE_INSTANCE_H

#include <vector>

extern const char kToolProgramName[];  // "tuvk_marovia_USBKeyTools"
extern const char kWakeUpFile[];       // "/tmp/tuvk-marovia-refresh"

// The process ids of one line of pidof's output (blank-separated decimal
// numbers, up to the end or a line break), appended to `ids`.
void getThreadIDList(const char* line, std::vector<int>& ids);

// Whether pidof reports a process of that name other than `ownPid`.
bool isProcessExist(const char* name, int ownPid);

// The second start's wake-up call: the file is created when missing, never
// through a link and never truncated, readable by its user only. Whether it
// is there now.
bool CreateWakeUpFile(const char* path);

// The running tool's side: removes the file when it is a regular file of
// this user (anything else under the name is left alone). Whether a wake-up
// call was taken.
bool TakeWakeUpFile(const char* path);

#endif
