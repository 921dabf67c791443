/*
 * Answers the page's calls by name: Execute finds the row in s_entries, and the row's member
 * function checks its arguments and then answers through retval, writes shared memory or sends a
 * D-Bus signal. The constructor prepares what those functions share: the flow log, the
 * shared-memory records keyed by the program folder, and the encryption library in its starting
 * mode. Login texts take two separate paths, one string held in this handler and indexed values in
 * shared memory. A function that returns without setting retval leaves the page with undefined,
 * which is how several wrong argument counts show up.
 */
#include "CefV8HandlerEx.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ChannelNames.h"
#include "ClientDefine.h"
#include "DBusSignal.h"
#include "DetailedLog.h"
#include "OsVersion.h"
#include "ProgramStart.h"
#include "SetupVersion.h"
#include "Utility.h"
#include "xlog.h"

namespace {

// Counted in bytes, not characters, and inclusive: an index of 300 bytes passes, one of 301 is
// refused. Saving and reading share the limit, so an index that can be saved can also be asked
// for.
constexpr size_t kMaxIndexLen = 300;
// 15 MiB (15 * 1024 * 1024). GetLoginInfoEx sizes its read buffer from this, so raising it also
// raises the memory each read takes.
constexpr size_t kMaxValueLen = 15728640;
constexpr size_t kMaxUrlLen = 2048;

#if defined(__aarch64__)
constexpr const char* kProcessorWord = "arm64";
#elif defined(__x86_64__)
constexpr const char* kProcessorWord = "amd64";
#else
// CoreBrowser appends this word straight after "linux" without a separator, so a 64-bit ARM build
// answers with a text ending in "linuxarm64". Other processors still compile and report "unknown".
constexpr const char* kProcessorWord = "unknown";
#endif

// The index is not tested here: a caller must first compare arguments.size() with the count it
// needs.
const std::string& Arg(const CefV8ValueList& arguments, size_t nIndex) { return arguments[nIndex].GetStringValue(); }

bool IsWebUrl(const std::string& strUrl) {
  return g_ascii_strncasecmp(strUrl.c_str(), "http://", 7) == 0 ||
         g_ascii_strncasecmp(strUrl.c_str(), "https://", 8) == 0;
}

// GLib calls this once it has collected the child's exit status, so no waitpid is needed here.
void ReapChild(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

}  // namespace

// strtoll stops at the largest 64-bit value, and the result is then clamped to int instead of
// being cut to its low bits: "3000000000" gives 2147483647, "-3000000000" gives -2147483648,
// "12abc" gives 12.
int ZelqArgumentNumber(const std::string& strText) {
  const long long nValue = strtoll(strText.c_str(), nullptr, 10);
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, nValue)));
}

// Execute searches from the top and stops at the null name, so new rows belong above that last
// one. Several names share SignalEmpty or SignalNumber, which tell them apart only by the pszName
// they are handed.
const CefV8HandlerEx::Entry CefV8HandlerEx::s_entries[] = {
    {"vomu_get_corebrowser", &CefV8HandlerEx::CoreBrowser, true},
    {"vomu_cef_ipaddr", &CefV8HandlerEx::IpAddr, true},
    {"vomu_cef_macaddr", &CefV8HandlerEx::MacAddr, true},
    {"vomu_cef_macaddr_ex", &CefV8HandlerEx::MacAddrEx, true},
    {"vomu_cef_save_logininfo", &CefV8HandlerEx::SaveLoginInfo, true},
    {"vomu_cef_get_logininfo", &CefV8HandlerEx::GetLoginInfo, true},
    {"vomu_cef_save_logininfo_ex", &CefV8HandlerEx::SaveLoginInfoEx, true},
    {"vomu_cef_get_logininfo_ex", &CefV8HandlerEx::GetLoginInfoEx, true},
    {"vomu_cef_clearcookie", &CefV8HandlerEx::ClearCookie, true},
    {"vomu_cef_setcookie", &CefV8HandlerEx::SetCookie, true},
    {"vomu_cef_getcookie", &CefV8HandlerEx::GetCookie, true},
    {"vomu_cef_maximize", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_minimize", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_close", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_restore", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_ketrina_init", &CefV8HandlerEx::KetrinaInit, true},
    // Announced on standard output instead of the flow log.
    {"vomu_cef_ketrina_init_ex", &CefV8HandlerEx::KetrinaInitEx, false},
    {"vomu_cef_ketrina_encryption", &CefV8HandlerEx::KetrinaEncryption, true},
    {"vomu_cef_ketrina_encryption_ex", &CefV8HandlerEx::KetrinaEncryptionEx, true},
    {"vomu_cef_ketrina_decrypt", &CefV8HandlerEx::KetrinaDecrypt, true},
    {"vomu_cef_ketrina_decrypt_ex", &CefV8HandlerEx::KetrinaDecryptEx, true},
    {"vomu_cef_login", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_usertype", &CefV8HandlerEx::SignalNumber, true},
    {"vomu_cef_reload", &CefV8HandlerEx::Reload, true},
    {"vomu_cef_reload_ex", &CefV8HandlerEx::ReloadEx, false},
    {"vomu_cef_gologin", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_relogin", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_get_osver", &CefV8HandlerEx::OsVer, true},
    {"vomu_cef_loadend", &CefV8HandlerEx::SignalEmpty, true},
    {"vomu_cef_setupver", &CefV8HandlerEx::SetupVer, true},
    {"vomu_cef_netstate", &CefV8HandlerEx::NetState, true},
    {"vomu_cef_clearcache", &CefV8HandlerEx::ClearCache, true},
    {"vomu_cef_GetLocalFilePath", &CefV8HandlerEx::GetLocalFilePath, true},
    {"vomu_cef_GetLocalFileContent", &CefV8HandlerEx::GetLocalFileContent, true},
    {"vomu_cef_saveinfo_to_localfile", &CefV8HandlerEx::SaveInfoToLocalFile, true},
    {"vomu_cef_getinfo_from_localfile", &CefV8HandlerEx::GetInfoFromLocalFile, true},
    {"vomu_cef_caption", &CefV8HandlerEx::SignalNumber, true},
    {"vomu_cef_getvalidkey_ex", &CefV8HandlerEx::GetValidKeyEx, true},
    {"vomu_cef_exportlog", &CefV8HandlerEx::ExportLog, true},
    {"vomu_cef_exportlog_ex", &CefV8HandlerEx::ExportLogEx, true},
    {"vomu_cef_usebrowser_openurl", &CefV8HandlerEx::OpenUrl, true},
    {"vomu_cef_sysdiagstart", &CefV8HandlerEx::SignalEmpty, false},
    {"vomu_cef_update", &CefV8HandlerEx::SignalEmpty, false},
    {nullptr, nullptr, false},
};

CefV8HandlerEx::CefV8HandlerEx(const std::string& strProgramFolder) : m_strProgramFolder(strProgramFolder) {
  // The log is opened first so that the FLOW_LOG lines that follow have somewhere to go.
  const std::string strLogFolder = m_strProgramFolder + "/log";
  xlog_init(strLogFolder.c_str(), "logV8", true, "");
  FLOW_LOG(LOG_INFO, "++++++++++++++++++xlog_init v8 %d++++++++++++++++++", static_cast<int>(getpid()));

  // The key path has to be set before the Init calls, because the records are keyed by it.
  m_sharememory.SetKeyPath(m_strProgramFolder);
  m_sharememory.InitUKeyInfoShareMemory();
  m_sharememory.InitCookieInfoShareMemory();
  m_sharememory.InitLocalFilePathShareMemory();
  m_sharememory.InitShareMemoryMulString();
  m_sharememory.InitShareMemoryBrowserErrorShareMemory();

  // The answer semaphores' names before their per-request tags.
  m_strGetCookieSemName = CLIENT_SEM_GET_COOKIE;
  m_strDbusInterface = CLIENT_DBUS_INTERFACE;
  m_strDbusPath = CLIENT_DBUS_PATH;
  m_strGetLocalFilePathSenmName = CLIENT_SEM_GET_LOCAL_FILE_PATH;

  // The library is loaded before it is used. Mode 0 and cipher version 4 are the state a page
  // finds if it encrypts without calling an init function; KetrinaInit and KetrinaInitEx replace
  // them.
  m_ketrina.Load();
  m_ketrina.initialize(0);
  m_ketrina.setCipherVersion(4);
}

CefV8HandlerEx::~CefV8HandlerEx() {
  printf("~CefV8HandlerEx\n");
  // Must come before xlog_close, which ends the log this line is written to.
  FLOW_LOG(LOG_INFO, "++++++++++++++++++xlog_close++++++++++++++++++");
  xlog_close();
}

bool CefV8HandlerEx::Execute(const std::string& name, uint64_t nBrowserId, const CefV8ValueList& arguments,
                             CefV8ReturnValue& retval) {
  for (const Entry* pEntry = s_entries; pEntry->pszName != nullptr; ++pEntry) {
    // The whole name must match, case included. The function then receives the table's own string,
    // which lives as long as the program, and not the caller's.
    if (name != pEntry->pszName) continue;
    if (pEntry->bLogLine) FLOW_LOG(LOG_INFO, "web %s", pEntry->pszName);
    (this->*pEntry->pfn)(pEntry->pszName, arguments, nBrowserId, retval);
    break;
  }
  // An unknown name also ends here: nothing has run and retval is untouched, so the page sees
  // undefined and no exception.
  return true;
}

// The texts go on as C strings, so a parameter with a zero byte inside is sent only up to that
// byte.
bool CefV8HandlerEx::send_message_to_dbus(const std::string& msg, const std::string& param1,
                                          const std::string& param2) {
  return SendMessageToDBus(msg.c_str(), param1.c_str(), param2.c_str());
}

int CefV8HandlerEx::send_message_to_dbus_block(const char* pszmsg, int nTime, std::string& strreply,
                                               const std::string& param1, const std::string& param2) {
  return SendMessageToDBusBlock(pszmsg, nTime, strreply, param1.c_str(), param2.c_str());
}

void CefV8HandlerEx::CoreBrowser(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  retval.SetString(std::string("VOMU-Harbrow-114.0.5735.200-linux") + kProcessorWord);
}

void CefV8HandlerEx::IpAddr(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  retval.SetString(CUtility::GetLocalIP());
}

void CefV8HandlerEx::MacAddr(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  retval.SetString(CUtility::GetLocalMacAddress());
}

void CefV8HandlerEx::MacAddrEx(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  retval.SetString(CUtility::GetAllMacAddresses());
}

void CefV8HandlerEx::SaveLoginInfo(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  if (arguments.size() != 1) return;
  // Kept only in this handler's memory and replaced by the next save. GetLoginInfo reads it back,
  // and SetStoredString writes the same member.
  m_storedString = Arg(arguments, 0);
  retval.SetBool(true);
}

void CefV8HandlerEx::GetLoginInfo(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  if (!arguments.empty()) return;
  retval.SetString(GetStoredString());
}

void CefV8HandlerEx::SaveLoginInfoEx(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_save_logininfo_ex arg is error");
    return;
  }
  const std::string& strIndex = Arg(arguments, 0);
  const std::string& strValue = Arg(arguments, 1);
  // An empty value is allowed, an empty index is not. Failing a limit answers the text "-1", while
  // a wrong argument count above leaves retval undefined, so a page can tell the two apart.
  if (strIndex.empty() || strIndex.size() > kMaxIndexLen || strValue.size() > kMaxValueLen) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_save_logininfo_ex nIndexLen:%d,nValueLen:%d", static_cast<int>(strIndex.size()),
             static_cast<int>(strValue.size()));
    retval.SetString("-1");
    return;
  }
  const int nRet = m_sharememory.WriteShareMemoryMulString(strIndex.c_str(), strValue.c_str());
  retval.SetString(std::to_string(nRet));
}

void CefV8HandlerEx::GetLoginInfoEx(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  if (arguments.size() != 1) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_get_logininfo_ex arg is error");
    return;
  }
  const std::string& strIndex = Arg(arguments, 0);
  if (strIndex.empty() || strIndex.size() > kMaxIndexLen) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_get_logininfo_ex nIndexLen:%d", static_cast<int>(strIndex.size()));
    return;
  }
  // One byte more than the longest value SaveLoginInfoEx accepts, and zero-filled, so a full value
  // still ends in a zero and a read that writes nothing gives an empty text. At 15 MiB it belongs
  // on the heap, not the stack.
  std::vector<char> buffer(kMaxValueLen + 1, '\0');
  m_sharememory.GetShareMemoryMulString(strIndex.c_str(), buffer.data());
  retval.SetString(std::string(buffer.data()));
}

// The signal carries the called function's own name, so one body serves many rows; page arguments
// are ignored.
void CefV8HandlerEx::SignalEmpty(const char* pszName, const CefV8ValueList&, uint64_t, CefV8ReturnValue&) {
  send_message_to_dbus(pszName, "", "");
}

void CefV8HandlerEx::SignalNumber(const char* pszName, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue&) {
  if (arguments.size() != 1) return;
  // The page's text is turned into a number and back, so the receiver gets a plain decimal int: "
  // 07x" is sent as "7", and a text without digits as "0".
  send_message_to_dbus(pszName, std::to_string(ZelqArgumentNumber(Arg(arguments, 0))), "");
}

void CefV8HandlerEx::Reload(const char* pszName, const CefV8ValueList&, uint64_t nBrowserId, CefV8ReturnValue&) {
  // Without a page there is nothing to name in the signal, so none is sent.
  if (nBrowserId == 0) return;
  send_message_to_dbus(pszName, std::to_string(nBrowserId), "0");
}

void CefV8HandlerEx::ReloadEx(const char* pszName, const CefV8ValueList& arguments, uint64_t nBrowserId,
                              CefV8ReturnValue&) {
  printf("web %s\n", pszName);
  if (arguments.size() != 1 || nBrowserId == 0) return;
  BROWSER_ERROR_MEMORY browsererror;
  // Zeroing the whole record first leaves no stale bytes behind a URL shorter than its field.
  memset(&browsererror, 0, sizeof(browsererror));
  browsererror.nbrowserid = static_cast<int>(nBrowserId);
  browsererror.nerrorcode = 0;
  const std::string& strUrl = Arg(arguments, 0);
  // memcpy adds no terminator, and a URL longer than 2048 bytes is cut to that length.
  memcpy(browsererror.wszurl, strUrl.data(), std::min(strUrl.size(), kMaxUrlLen));
  printf("browsererror.wszurl=%s\n", browsererror.wszurl);
  // Written before the signal goes, so the record is already in place when the receiver looks for
  // it.
  m_sharememory.WriteShareMemoryBrowserError(browsererror);
  send_message_to_dbus(pszName, std::to_string(nBrowserId), "");
}

void CefV8HandlerEx::OsVer(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  retval.SetString(OsVersionJson(CUtility::getOstype()));
}

void CefV8HandlerEx::SetupVer(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  retval.SetString(InstalledSetupVersion());
}

void CefV8HandlerEx::NetState(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  // The 1 is the default handed to the lookup of "netstate" in the "LAN" section of config.ini.
  const int nState = CUtility::GetPrivateProfileInt("LAN", "netstate", 1, m_strProgramFolder + "/config.ini");
  retval.SetString(std::to_string(nState));
}

void CefV8HandlerEx::ClearCache(const char* pszName, const CefV8ValueList&, uint64_t, CefV8ReturnValue&) {
  send_message_to_dbus(pszName, "0", "");
}

// Only http and https URLs go to the desktop's opener: anything else could
// open a local file or read as one of its options.
void CefV8HandlerEx::OpenUrl(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_usebrowser_openurl arg is error");
    return;
  }
  const std::string& strType = Arg(arguments, 0);
  if (strType.empty() || strType.size() > 2)
    FLOW_LOG(LOG_ERROR, "web vomu_cef_usebrowser_openurl typelen > 1 || type == 0");
  const std::string& strUrl = Arg(arguments, 1);
  if (strUrl.empty() || strUrl.size() > kMaxUrlLen)
    FLOW_LOG(LOG_ERROR, "web vomu_cef_usebrowser_openurl urllen > 2048 || urllen == 0");
  if (!IsWebUrl(strUrl)) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_usebrowser_openurl not an http(s) url, not opened");
  } else {
    char szProgram[] = "xdg-open";
    // The URL is a single argument of its own and passes through no shell, so characters such as
    // "&" or ";" in a query need no quoting. The list must end with a null pointer.
    char* argv[] = {szProgram, const_cast<char*>(strUrl.c_str()), nullptr};
    pid_t pid = 0;
    const int nError = programstart::Start(szProgram, argv, programstart::StartOptions(), &pid);
    if (nError == 0) {
      // Without the watch a finished opener would stay as a zombie process. The callback runs from
      // GLib's default main context, so this call does not wait for the opener.
      g_child_watch_add(pid, ReapChild, nullptr);
    } else {
      FLOW_LOG(LOG_ERROR, "web vomu_cef_usebrowser_openurl cannot start xdg-open: %s", strerror(nError));
    }
  }
  // Reached with two arguments whatever happened above: "1" does not tell the page that a browser
  // was opened.
  retval.SetString("1");
}
