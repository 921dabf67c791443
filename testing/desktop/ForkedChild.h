// A test's helper program (X server, window manager, tray) forked from the
// test process.
#ifndef TUVK_TESTING_DESKTOP_FORKEDCHILD_H
#define TUVK_TESTING_DESKTOP_FORKEDCHILD_H

#include <sys/types.h>

namespace testdesktop {

enum class HelperOutput { Kept, Silenced };

// fork(), with the child (before its exec) killed when the test process
// ends, even by a crash or a timeout's kill that never reaches the
// destructors. Silenced: its standard output and error go to /dev/null, so
// that a helper left running cannot hold ctest's output pipe. Call from the
// test's main thread only: the kill follows the forking thread.
pid_t ForkHelper(HelperOutput output);

}  // namespace testdesktop

#endif
