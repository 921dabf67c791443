#pragma once
// The real client's windows on the test display, seen through the X tools:
// geometry, visibility, centring, the "提示" prompts and their answers.

#include <cstdlib>
#include <regex>
#include <string>

#include "Window.h"

struct WindowBox {
  int x = -1, y = -1, w = -1, h = -1;
};

inline WindowBox WindowGeometry(const std::string& strId) {
  WindowBox g;
  const std::string strOut = testdesktop::RunTool({"xdotool", "getwindowgeometry", strId});
  std::smatch m;
  if (std::regex_search(strOut, m, std::regex("Position: (-?\\d+),(-?\\d+)"))) {
    g.x = std::stoi(m[1]);
    g.y = std::stoi(m[2]);
  }
  if (std::regex_search(strOut, m, std::regex("Geometry: (\\d+)x(\\d+)"))) {
    g.w = std::stoi(m[1]);
    g.h = std::stoi(m[2]);
  }
  return g;
}

inline bool IsViewable(const std::string& strId) {
  return testdesktop::RunTool({"xwininfo", "-id", strId}).find("IsViewable") != std::string::npos;
}

// Centred on the 1280 by 800 screen of XSession.
inline bool IsCentred(const std::string& strId) {
  const WindowBox g = WindowGeometry(strId);
  return g.w > 0 && std::abs(g.x - (1280 - g.w) / 2) <= 2 &&
         std::abs(g.y - (800 - g.h) / 2) <= 2;
}

// The title bar's buttons from the right: border 4, close, maximise and
// minimise 40 each, then the go-login button after a one-space label.
inline void ClickTitleBar(const std::string& strWindow, int nFromRight) {
  const WindowBox g = WindowGeometry(strWindow);
  testdesktop::RunTool({"xdotool", "mousemove", std::to_string(g.x + g.w - 4 - nFromRight),
                        std::to_string(g.y + 4 + 20), "click", "1"});
}
inline void ClickCloseButton(const std::string& strWindow) { ClickTitleBar(strWindow, 20); }
inline void ClickGoLogin(const std::string& strWindow) { ClickTitleBar(strWindow, 120 + 6 + 20); }

// The visible prompt titled "提示" (exit prompt or message dialog), waiting
// for it to show.
inline std::string WaitForPrompt(int nSeconds) {
  return testdesktop::WaitForWindow("^提示$", 0, nSeconds);
}

inline void AnswerPrompt(const std::string& strPrompt, const char* pszKey) {
  testdesktop::RunTool({"xdotool", "windowactivate", "--sync", strPrompt});
  testdesktop::RunTool({"xdotool", "key", pszKey});
}
