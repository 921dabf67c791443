#pragma once
// CefV8HandlerEx: the handler behind the page object "zelq". Every call of a
// zelq function reaches Execute on the renderer's main thread with the
// function's name and the page's arguments; the handler answers in the
// renderer or sends a D-Bus signal that the browser process carries out.
// One handler per renderer process, made when its first page appears.

#include <cstdint>
#include <string>
#include <vector>

#include "BankList.h"
#include "CefV8Value.h"
#include "CerInfo.h"
#include "KetrinaLibrary.h"
#include "ShareMemory.h"

class CefV8HandlerEx {
 public:
  // Opens the renderer's flow log "logV8" below strProgramFolder/log and
  // attaches the five shared-memory records keyed by the program folder.
  explicit CefV8HandlerEx(const std::string& strProgramFolder);
  ~CefV8HandlerEx();
  CefV8HandlerEx(const CefV8HandlerEx&) = delete;
  CefV8HandlerEx& operator=(const CefV8HandlerEx&) = delete;

  // nBrowserId: the calling page's identifier, 0 when the call has no page.
  // Always true; retval stays undefined unless the function sets it.
  bool Execute(const std::string& name, uint64_t nBrowserId, const CefV8ValueList& arguments, CefV8ReturnValue& retval);

  void SetStoredString(const std::string& strText) { m_storedString = strText; }
  std::string GetStoredString() const { return m_storedString; }

  // False when the signal did not reach the bus.
  bool send_message_to_dbus(const std::string& msg, const std::string& param1, const std::string& param2);
  // 0 reply text in strreply, -1 no session bus, -2 send failed, time-out or
  // error reply, -3 reply without a text; strreply changes only for 0.
  int send_message_to_dbus_block(const char* pszmsg, int nTime, std::string& strreply, const std::string& param1,
                                 const std::string& param2);

  // The log archive at strZipLog: the bank list and "debug.log" of the
  // program folder and its "log" folder. The result of Zip, 0 written.
  int ZipLog(const std::string& strZipLog);
  // nType 1: the renderer's own archive as Base64, "0" not written or not
  // readable, "-1" above 2 MiB; any other nType "-2".
  std::string ExporLog(int nType);

  // The state of the bank's USB key as the page learns it: 4 no known key,
  // 5 several, for one key the certificate test's result against
  // nCertTimeDifferent seconds (0 valid, 1 expiring, 2 outside its validity,
  // 3 no certificate), -1 bank list unreadable or the key matches no entry.
  // nCertType is accepted and not used. vecCerInfo gets the certificates,
  // each carrying the key's product.
  int CheckKeyCert(long nCertTimeDifferent, int nCertType, CLanguage* pLan, std::vector<CCerInfo>& vecCerInfo);

 private:
  typedef void (CefV8HandlerEx::*Function)(const char* pszName, const CefV8ValueList& arguments, uint64_t nBrowserId,
                                           CefV8ReturnValue& retval);
  struct Entry {
    const char* pszName;
    Function pfn;
    bool bLogLine;  // writes "web <name>" when it starts
  };
  static const Entry s_entries[];

#define ZELQ_FUNCTION(name) \
  void name(const char* pszName, const CefV8ValueList& arguments, uint64_t nBrowserId, CefV8ReturnValue& retval)
  ZELQ_FUNCTION(CoreBrowser);
  ZELQ_FUNCTION(IpAddr);
  ZELQ_FUNCTION(MacAddr);
  ZELQ_FUNCTION(MacAddrEx);
  ZELQ_FUNCTION(SaveLoginInfo);
  ZELQ_FUNCTION(GetLoginInfo);
  ZELQ_FUNCTION(SaveLoginInfoEx);
  ZELQ_FUNCTION(GetLoginInfoEx);
  ZELQ_FUNCTION(ClearCookie);
  ZELQ_FUNCTION(SetCookie);
  ZELQ_FUNCTION(GetCookie);
  ZELQ_FUNCTION(SignalEmpty);
  ZELQ_FUNCTION(SignalNumber);
  ZELQ_FUNCTION(Reload);
  ZELQ_FUNCTION(ReloadEx);
  ZELQ_FUNCTION(OsVer);
  ZELQ_FUNCTION(SetupVer);
  ZELQ_FUNCTION(NetState);
  ZELQ_FUNCTION(ClearCache);
  ZELQ_FUNCTION(OpenUrl);
  ZELQ_FUNCTION(KetrinaInit);
  ZELQ_FUNCTION(KetrinaInitEx);
  ZELQ_FUNCTION(KetrinaEncryption);
  ZELQ_FUNCTION(KetrinaEncryptionEx);
  ZELQ_FUNCTION(KetrinaDecrypt);
  ZELQ_FUNCTION(KetrinaDecryptEx);
  ZELQ_FUNCTION(GetLocalFilePath);
  ZELQ_FUNCTION(GetLocalFileContent);
  ZELQ_FUNCTION(SaveInfoToLocalFile);
  ZELQ_FUNCTION(GetInfoFromLocalFile);
  ZELQ_FUNCTION(ExportLog);
  ZELQ_FUNCTION(ExportLogEx);
  ZELQ_FUNCTION(GetValidKeyEx);
#undef ZELQ_FUNCTION

  // Writes a cookie request, sends its signal and waits up to 5 s on the
  // answer semaphore (opened before the signal goes). False, nothing sent,
  // when the semaphore cannot be opened.
  bool AskCookieStore(const char* pszName, const COOKIE_INFO_MEMORY& request);

  std::string m_strProgramFolder;
  CShareMemory m_sharememory;
  std::string m_storedString;
  std::string m_strGetCookieSemName;
  std::string m_strDbusInterface;
  std::string m_strDbusPath;
  std::string m_strGetLocalFilePathSenmName;
  KetrinaLibrary m_ketrina;
};

// The argument read as a base-10 whole number: leading blanks and a sign,
// digits up to the first other character; 0 without digits.
int ZelqArgumentNumber(const std::string& strText);

// The page's text for a libketrina result code; "未知错误" for codes outside
// -1 to -20.
std::string KetrinaErrcodeToString(int nCode);

// The answer for the page from a log archive on disk: its Base64 text, "0"
// when it is empty or cannot be read, "-1" above 2 MiB.
std::string LogArchiveText(const std::string& strArchive);
