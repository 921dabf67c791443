#ifndef TUVK_POPWIN_SINGLEINSTANCE_H
#define TUVK_POPWIN_SINGLEINSTANCE_H

// Whether another pop-up of this build runs for this user: the lock of
// "/tmp/<program name>.lock" (this user's name for it, PerUserName.h) is held
// by another process; when it is taken here, this process is the instance
// and keeps it until it ends. Without a lock file of this user's, whether
// pidof finds one of this user's started before this one (false when pidof
// cannot be run).
bool isProcessExistTool(const char* programName);

#endif
