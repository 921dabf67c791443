/*
 * Acts on the test display by running xdotool and import as child processes. A non-zero exit in
 * tool marks the test as failed but lets it run on.
 */
#include "DisplayActions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "Window.h"

namespace popwintest {

void tool(const std::vector<std::string>& argv) {
  int status = -1;
  testdesktop::RunTool(argv, &status);
  EXPECT_EQ(status, 0) << argv[0] << " " << argv[1];
}

// No --sync: it would wait for ever when the pointer is already there.
void clickAt(const std::string& window, int x, int y) {
  tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

void typeText(const std::string& text) { tool({"xdotool", "type", "--delay", "40", text}); }
void pressKey(const std::string& key) { tool({"xdotool", "key", key}); }

void screenshot(const std::string& name) {
  // The result is ignored because the folder may already exist; only its last level is made.
  mkdir(TUVK_POPWIN_SCREENSHOTS, 0755);
  tool({"import", "-window", "root", std::string(TUVK_POPWIN_SCREENSHOTS) + "/" + name + ".png"});
}

bool stillShown(const std::string& title, int pid) {
  // The pause lets a window that is closing disappear, so that the search does not find it on its
  // way out.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  return !testdesktop::WaitForWindow(title, pid, 2).empty();
}

std::string windowSize(const std::string& window) {
  const std::string geometry = testdesktop::RunTool({"xdotool", "getwindowgeometry", window});
  const std::string::size_type at = geometry.find("Geometry: ");
  if (at == std::string::npos) return std::string();
  // The 10 is the length of "Geometry: ". From "Geometry: 400x300" and a newline this cuts out
  // "400x300".
  return geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
}

}  // namespace popwintest
