#pragma once
// Runs the real harbrow in a throw-away program folder against a local page
// server, on a private X display with a window manager.

#include <sys/types.h>

#include <string>
#include <vector>

#include "TestSupport.h"

// How often strPart occurs in strText (a log or an output).
inline size_t CountOf(const std::string& strText, const std::string& strPart) {
  size_t n = 0;
  for (size_t nPos = strText.find(strPart); nPos != std::string::npos;
       nPos = strText.find(strPart, nPos + 1))
    ++n;
  return n;
}

class ClientRig {
 public:
  ClientRig();
  ~ClientRig();

  // Program folder with harbrow, its extension and images; the bank list
  // (encrypted with the openssl program) names strMainSite when not empty,
  // followed by strMoreXml (further lists of the bank list).
  bool Prepare(const std::string& strMainSite, const std::string& strMoreXml = "");
  const std::string& Folder() const { return m_strFolder; }
  std::string PageUrl(const std::string& strPage) const;
  // How often the page server was asked for strPath (path and query).
  int Requests(const std::string& strPath) const;
  // Serves strHtml as strPage next to the start and second pages (replaced
  // whole when it was served already).
  void AddPage(const std::string& strPage, const std::string& strHtml) const;
  // A bank list's more XML (Prepare's strMoreXml): one tool that the
  // loading window's check finds missing and cannot install, so that the
  // window stays up with its 修复/忽略 until it is closed.
  std::string ToolTheCheckCannotInstall() const;

  // From now on Start runs harbrow as the ordinary user uid (group uid, no
  // supplementary groups), as a desktop session would: the program folder
  // made that user's at each start, a home and a session bus of the user's
  // own. Needs root; false when the bus does not come up.
  bool RunAs(uid_t uid);
  // That user's home (empty before RunAs).
  const std::string& Home() const { return m_strHome; }
  // The process pid and all processes below it (a client's web processes).
  static std::vector<pid_t> ProcessTree(pid_t pid);
  // True while pid runs (not once it has ended, reaped or not).
  static bool Running(pid_t pid);
  // The command lines of those of vecProcesses still running, each after a
  // space; empty when none is.
  static std::string StillRunning(const std::vector<pid_t>& vecProcesses);

  // Starts harbrow with arguments; output goes to numbered files. With
  // bStopped the process stops itself (SIGSTOP) before harbrow runs: it
  // has begun, and goes on at the test's SIGCONT.
  pid_t Start(const std::vector<std::string>& vecArgs, bool bStopped = false);
  // Waits up to nSeconds until pid is stopped; true when it is.
  static bool WaitStopped(pid_t pid, int nSeconds);
  // Prepares the folder with strPage as the main site, starts harbrow and
  // waits up to 30 s for the page's title; -1 (its output printed) when it
  // does not show.
  pid_t StartOnPage(const std::string& strPage, const std::string& strTitle);
  // Exit status of a started process, or -1 when it does not end in time.
  int WaitExit(pid_t pid, int nSeconds);
  std::string Stdout(pid_t pid) const;
  std::string Stderr(pid_t pid) const;
  std::string FlowLog() const;
  bool WaitForStdout(pid_t pid, const std::string& strText, int nSeconds) const;

  // The main window's X id (empty while none is visible).
  std::string MainWindow(pid_t pid, int nSeconds) const;

  // The environment the clients start with (the user's home and session
  // bus after RunAs), for another program of hers in that session.
  std::vector<std::string> Environment() const;

 private:
  testsupport::ScratchDir m_root{"harbrow-rig"};
  std::string m_strFolder;
  std::string m_strPages;
  int m_nPort = 0;
  pid_t m_nServer = -1;
  std::vector<pid_t> m_vecClients;
  int m_nRuns = 0;
  uid_t m_uid = 0;  // 0: harbrow runs as the test does
  std::string m_strHome;
  std::string m_strBus;
  std::string m_strLibraries;  // the project's libraries, for an ordinary user
  pid_t m_nBus = -1;
};

