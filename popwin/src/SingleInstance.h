#ifndef TUVK_POPWIN_SINGLEINSTANCE_H
#define TUVK_POPWIN_SINGLEINSTANCE_H

// Whether at least two processes of this name run (this one and another),
// by pidof; false when pidof cannot be run.
bool isProcessExistTool(const char* programName);

#endif
