// What a user does at the test display: clicks and keys through xdotool,
// screenshots of the whole screen, and a window's size.
#ifndef TUVK_POPWIN_TESTS_DISPLAYACTIONS_H
#define TUVK_POPWIN_TESTS_DISPLAYACTIONS_H

#include <string>
#include <vector>

namespace popwintest {

// Runs an X tool; a failing tool fails the test.
void tool(const std::vector<std::string>& argv);

// Clicks at a point of the window (its own coordinates).
void clickAt(const std::string& window, int x, int y);
void typeText(const std::string& text);
void pressKey(const std::string& key);

// The whole screen as <screenshots folder>/<name>.png.
void screenshot(const std::string& name);

// Whether the window is still mapped a moment later.
bool stillShown(const std::string& title, int pid);

// "WIDTHxHEIGHT" of the window, empty when it cannot be asked.
std::string windowSize(const std::string& window);

}  // namespace popwintest

#endif
