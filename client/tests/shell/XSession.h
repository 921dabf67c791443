#pragma once
// A private X display for tests: Xvfb (display number from -displayfd) and,
// where the window manager matters, openbox. Both end with the object.

#include <sys/types.h>

#include <string>

class XSession {
 public:
  explicit XSession(bool bWindowManager, int nDpi = 96);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ok() const { return m_bOk; }
  const std::string& Display() const { return m_strDisplay; }

 private:
  bool StartServer(int nDpi);
  bool StartWindowManager();

  bool m_bOk = false;
  std::string m_strDisplay;
  pid_t m_nXvfb = -1;
  pid_t m_nWm = -1;
};

// Runs a shell command with a bounded time; its standard output.
std::string RunCapture(const std::string& strCommand, int* pnStatus = nullptr);

// Asks the window manager to close a window (_NET_CLOSE_WINDOW), as its
// close button or shortcut would.
bool RequestWindowClose(const std::string& strWindowId);
