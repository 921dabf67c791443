#pragma once
// Which connections on the session bus may send page signals: only the
// browser's own renderers, that is processes whose parent is this process
// and that run WebKit's web-process program. The bus daemon tells the
// process of a connection; the answer is kept per unique connection name.

#include <dbus/dbus.h>

#include <map>
#include <string>

class CPageSenderCheck {
 public:
  // strRendererProgram: the web-process program file (WEBKIT_WEB_PROCESS_PROGRAM
  // by default).
  explicit CPageSenderCheck(std::string strRendererProgram = DefaultRendererProgram());

  // True when the connection named pszSender belongs to one of our renderers.
  bool IsOwnRenderer(DBusConnection* pConnection, const char* pszSender);

  // The same test on a process id, without the bus.
  bool IsOwnRendererProcess(pid_t nPid) const;

  static std::string DefaultRendererProgram();

 private:
  static bool SenderProcess(DBusConnection* pConnection, const char* pszSender, pid_t& nPid);

  std::string m_strRendererProgram;
  std::map<std::string, bool> m_mapAnswers;
};
