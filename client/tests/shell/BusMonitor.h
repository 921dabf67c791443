#pragma once
// dbus-monitor on the test's session bus as an independent witness of the
// client's signals: it watches the client's interface from construction to
// Stop.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ClientDefine.h"
#include "TestSupport.h"

extern char** environ;

class BusMonitor {
 public:
  explicit BusMonitor(const std::string& strOut) : m_strOut(strOut) {
    const std::string strRule = std::string("type='signal',interface='") + CLIENT_DBUS_INTERFACE + "'";
    const char* argv[] = {"dbus-monitor", "--session", strRule.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnp(&m_pid, "dbus-monitor", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The monitor is ready once it has written its own NameAcquired line.
    for (int i = 0; i < 200 && testsupport::ReadAll(m_strOut).find("NameAcquired") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~BusMonitor() { Stop(); }
  // How many signals of the member pszMember it has seen so far (those
  // sent to one receiver too).
  size_t Seen(const char* pszMember) const {
    const std::string strText = testsupport::ReadAll(m_strOut);
    const std::string strMember = std::string("member=") + pszMember + "\n";
    size_t n = 0;
    for (size_t nPos = strText.find(strMember); nPos != std::string::npos; nPos = strText.find(strMember, nPos + 1))
      ++n;
    return n;
  }
  // Signals seen: "member|arg1|arg2|..." with the STRING arguments.
  std::vector<std::string> Stop() {
    if (m_pid > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    std::vector<std::string> vecSignals;
    const std::string strText = testsupport::ReadAll(m_strOut);
    size_t nPos = 0;
    std::string* pCurrent = nullptr;
    while (nPos < strText.size()) {
      size_t nEnd = strText.find('\n', nPos);
      if (nEnd == std::string::npos) nEnd = strText.size();
      const std::string strLine = strText.substr(nPos, nEnd - nPos);
      nPos = nEnd + 1;
      if (strLine.compare(0, 7, "signal ") == 0) {
        pCurrent = nullptr;
        const std::string strPath = std::string("path=") + CLIENT_DBUS_PATH + ";";
        const std::string strIface = std::string("interface=") + CLIENT_DBUS_INTERFACE + ";";
        const size_t nMember = strLine.find("member=");
        if (strLine.find(strPath) == std::string::npos || strLine.find(strIface) == std::string::npos ||
            nMember == std::string::npos)
          continue;
        vecSignals.push_back(strLine.substr(nMember + 7));
        pCurrent = &vecSignals.back();
      } else if (pCurrent != nullptr && strLine.compare(0, 10, "   string ") == 0) {
        // string "<text>"
        *pCurrent += "|" + strLine.substr(11, strLine.size() - 12);
      } else if (pCurrent != nullptr && strLine.compare(0, 3, "   ") == 0) {
        *pCurrent += "|<not a string>";
      } else {
        pCurrent = nullptr;
      }
    }
    return vecSignals;
  }

 private:
  std::string m_strOut;
  pid_t m_pid = -1;
};
