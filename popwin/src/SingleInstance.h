#ifndef TUVK_POPWIN_SINGLEINSTANCE_H
#define TUVK_POPWIN_SINGLEINSTANCE_H

// Whether another process of this name than this one runs for this user,
// by pidof; false when pidof cannot be run.
bool isProcessExistTool(const char* programName);

#endif
