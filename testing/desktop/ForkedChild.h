// Steps for a test's forked helper program (X server, window manager, tray),
// taken in the child between fork and exec.
#ifndef TUVK_TESTING_DESKTOP_FORKEDCHILD_H
#define TUVK_TESTING_DESKTOP_FORKEDCHILD_H

#include <sys/types.h>

namespace testdesktop {

// The child is killed when `parent` (the forking thread's process, taken
// before the fork) ends, even by a crash or a timeout's kill that never
// reaches the destructors. Forks from the test's main thread only: the
// signal follows the forking thread.
void EndWithParent(pid_t parent);

// Standard output and error to /dev/null: a helper left running would
// otherwise hold ctest's output pipe, and ctest waits for it.
void SilenceOutput();

}  // namespace testdesktop

#endif
