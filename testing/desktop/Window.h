// Windows on the test display: finding them, closing them as a user would,
// and the X tools (xdotool, xprop, xwininfo) that tests ask about them.
#ifndef TUVK_TESTING_DESKTOP_WINDOW_H
#define TUVK_TESTING_DESKTOP_WINDOW_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testdesktop {

// Runs an X tool with a bounded wait (20 s); its standard output without
// the trailing line break. *status gets the exit status (-1: did not run or
// did not end in time).
std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr);

// The id of the first visible window whose title matches the regular
// expression `title` (and that belongs to `pid` when it is not 0), waiting
// up to `seconds`; empty when none shows up.
std::string WaitForWindow(const std::string& title, pid_t pid, int seconds);

// Asks the window manager to close a window (_NET_CLOSE_WINDOW), as its
// close button or shortcut would.
bool RequestWindowClose(const std::string& windowId);

}  // namespace testdesktop

#endif
