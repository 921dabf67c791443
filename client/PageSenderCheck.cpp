/*
 * Decides whether a D-Bus sender is a renderer of this process. The sender's name is first looked
 * for among the kept answers; failing that, the bus daemon is asked for its process id, and /proc
 * then gives that process's parent and program. Both must match, and the answer, yes or no, is
 * kept for later signals under that name.
 */
#include "PageSenderCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "DetailedLog.h"

namespace {

// The parent process id from /proc/<pid>/stat; the command name in
// parentheses may itself hold spaces and parentheses.
pid_t ParentOf(pid_t nPid) {
  std::ifstream in("/proc/" + std::to_string(nPid) + "/stat");
  std::string strStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis ends the name: in "42 (a) b) S 7" the rest is " S 7", so the state is S
  // and the parent 7.
  const size_t nClose = strStat.rfind(')');
  if (nClose == std::string::npos) return -1;
  std::istringstream fields(strStat.substr(nClose + 1));
  std::string strState;
  long nParent = -1;
  if (!(fields >> strState >> nParent)) return -1;
  return static_cast<pid_t>(nParent);
}

bool SameFile(const std::string& strA, const std::string& strB) {
  struct stat a {}, b {};
  if (stat(strA.c_str(), &a) != 0 || stat(strB.c_str(), &b) != 0) return false;
  // An inode number is unique only within its device, so both are compared; stat follows links,
  // including /proc's exe link.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

CPageSenderCheck::CPageSenderCheck(std::string strRendererProgram)
    : m_strRendererProgram(std::move(strRendererProgram)) {}

std::string CPageSenderCheck::DefaultRendererProgram() { return WEBKIT_WEB_PROCESS_PROGRAM; }

bool CPageSenderCheck::IsOwnRendererProcess(pid_t nPid) const {
  // ParentOf gives -1 when the process is gone, which never equals getpid().
  if (nPid <= 0 || ParentOf(nPid) != getpid()) return false;
  return SameFile("/proc/" + std::to_string(nPid) + "/exe", m_strRendererProgram);
}

bool CPageSenderCheck::IsOwnRenderer(DBusConnection* pConnection, const char* pszSender) {
  if (pszSender == nullptr || pszSender[0] == '\0') return false;
  auto it = m_mapAnswers.find(pszSender);
  if (it != m_mapAnswers.end()) return it->second;
  pid_t nPid = -1;
  const bool bOwn = SenderProcess(pConnection, pszSender, nPid) && IsOwnRendererProcess(nPid);
  if (!bOwn) FLOW_LOG(LOG_ERROR, "页面信号来源不可信: %s (pid %d)", pszSender, static_cast<int>(nPid));
  // Unique names are never reused on a bus, so the answer stays true.
  m_mapAnswers[pszSender] = bOwn;
  return bOwn;
}

bool CPageSenderCheck::SenderProcess(DBusConnection* pConnection, const char* pszSender, pid_t& nPid) {
  DBusMessage* pCall = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                    "GetConnectionUnixProcessID");
  if (pCall == nullptr) return false;
  dbus_message_append_args(pCall, DBUS_TYPE_STRING, &pszSender, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  // Blocks the calling thread for up to 5000 ms, but only for names without a kept answer.
  DBusMessage* pReply = dbus_connection_send_with_reply_and_block(pConnection, pCall, 5000, &error);
  dbus_message_unref(pCall);
  bool bOk = false;
  if (pReply != nullptr) {
    dbus_uint32_t nValue = 0;
    if (dbus_message_get_args(pReply, &error, DBUS_TYPE_UINT32, &nValue, DBUS_TYPE_INVALID)) {
      nPid = static_cast<pid_t>(nValue);
      bOk = true;
    }
    dbus_message_unref(pReply);
  }
  // Set by a failed call or by a reply of another type, so this one check covers both.
  if (dbus_error_is_set(&error)) {
    printf("GetConnectionUnixProcessID: %s\n", error.message);
    dbus_error_free(&error);
  }
  return bOk;
}
