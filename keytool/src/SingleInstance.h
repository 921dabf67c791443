// One key tool per session: the running tool holds a lock (this user's name
// for kToolLockFile); a second start finds it so and wakes it through a file,
// which the running tool watches (this user's name for kWakeUpFile,
// PerUserName.h: in the user's runtime folder, else in /tmp).
#ifndef TUVK_KEYTOOL_SINGLE_INSTANCE_H
#define TUVK_KEYTOOL_SINGLE_INSTANCE_H

#include <sys/types.h>

#include <vector>

extern const char kToolProgramName[];  // "tuvk_marovia_USBKeyTools"
extern const char kWakeUpFile[];       // "/tmp/tuvk-marovia-refresh"
extern const char kToolLockFile[];     // "/tmp/tuvk_marovia_USBKeyTools.lock"

// The process ids of one line of pidof's output (blank-separated decimal
// numbers, up to the end or a line break), appended to `ids`.
void getThreadIDList(const char* line, std::vector<int>& ids);

// Whether pidof reports a process of that name of this user, other than
// `ownPid`, that started before `ownPid`.
bool isProcessExist(const char* name, int ownPid);

// Whether another tool of this user runs: its lock is held elsewhere; when it
// is taken here this process is the tool and keeps it until it ends. Without
// a lock file of this user's, isProcessExist for this process decides.
bool AnotherToolRuns();

// The second start's wake-up call: the file is created exclusively (mode
// 0600, never through a link); one already there counts only when it is a
// regular file of this user. Whether this user's call is there now; the
// owner of an object found at the name goes to *owner.
bool CreateWakeUpFile(const char* path, uid_t* owner = nullptr);

// The running tool's side: removes the file when it is a regular file of
// this user (anything else under the name is left alone). Whether a wake-up
// call was taken.
bool TakeWakeUpFile(const char* path);

#endif
