#pragma once
// Runs the real harbrow in a throw-away program folder against a local page
// server, on a private X display with a window manager.

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

class ClientRig {
 public:
  ClientRig();
  ~ClientRig();

  // Program folder with harbrow, its extension and images; the bank list
  // (encrypted with the openssl program) names strMainSite when not empty.
  bool Prepare(const std::string& strMainSite);
  const std::string& Folder() const { return m_strFolder; }
  std::string PageUrl(const std::string& strPage) const;

  // Starts harbrow with arguments; output goes to numbered files.
  pid_t Start(const std::vector<std::string>& vecArgs);
  // Exit status of a started process, or -1 when it does not end in time.
  int WaitExit(pid_t pid, int nSeconds);
  std::string Stdout(pid_t pid) const;
  std::string Stderr(pid_t pid) const;
  std::string FlowLog() const;
  bool WaitForStdout(pid_t pid, const std::string& strText, int nSeconds) const;

  // The main window's X id (empty while none is visible).
  std::string MainWindow(pid_t pid, int nSeconds) const;

 private:
  std::string m_strFolder;
  std::string m_strPages;
  int m_nPort = 0;
  pid_t m_nServer = -1;
  std::vector<pid_t> m_vecClients;
  int m_nRuns = 0;
};

// Polls fn every 50 ms for up to nSeconds.
template <typename Fn>
bool WaitUntil(Fn fn, int nSeconds) {
  for (int i = 0; i < nSeconds * 20; ++i) {
    if (fn()) return true;
    struct timespec ts {0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return fn();
}

std::string ReadWholeFile(const std::string& strPath);
