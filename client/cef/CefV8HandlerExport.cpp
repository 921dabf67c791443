// The page's log export (rows 39 and 40 of the page object): the browser
// process saves the archive where the user says, or the renderer builds it
// in the program folder and hands it to the page as Base64.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CefV8HandlerEx.h"
#include "ClientDefine.h"
#include "DetailedLog.h"
#include "LocalFile.h"
#include "Utility.h"
#include "ZipFiles.h"
#include "xlog.h"

namespace {

// 2 MiB, measured on the archive itself. Base64 turns 3 bytes into 4 characters, so the page can
// receive a text of about 2.8 million characters.
constexpr int64_t kMaxArchiveSize = 2097152;
// 30 seconds; the page's script stands still while ExportLogEx waits.
constexpr int kExportReplyWaitMs = 30000;

const std::string& Arg(const CefV8ValueList& arguments, size_t nIndex) { return arguments[nIndex].GetStringValue(); }

}  // namespace

std::string LogArchiveText(const std::string& strArchive) {
  const int64_t nSize = CLocalFile::GetFileSize(strArchive.c_str());
  if (nSize <= 0) return "0";
  if (nSize > kMaxArchiveSize) return "-1";
  std::ifstream in(strArchive, std::ios::binary);
  if (!in) return "0";
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The archive changed between the size and the read: not what was sized.
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kMaxArchiveSize) return bytes.empty() ? "0" : "-1";
  // The size limit above also makes the cast to int lossless. The returned array is released here
  // with delete[], after its text has been copied.
  char* pszBase64 = CUtility::Base64Encode(bytes.data(), static_cast<int>(bytes.size()));
  std::string strText = pszBase64 != nullptr && *pszBase64 != '\0' ? std::string(pszBase64) : std::string("0");
  delete[] pszBase64;
  return strText;
}

int CefV8HandlerEx::ZipLog(const std::string& strZipLog) {
  const std::vector<std::string> files = {m_strProgramFolder + "/" + CUtility::GetBankListName(),
                                          m_strProgramFolder + "/debug.log"};
  const std::vector<std::string> folders = {m_strProgramFolder + "/log"};
  return Zip(strZipLog.c_str(), files, folders, nullptr);
}

std::string CefV8HandlerEx::ExporLog(int nType) {
  if (nType != 1) return "-2";
  // The name is the same for each export, and the archive stays in the program folder after its
  // text is returned.
  const std::string strArchive = m_strProgramFolder + "/" + BANK_CODE + "_LOG.zip";
  if (ZipLog(strArchive) != 0) {
    FLOW_LOG(LOG_INFO, "导出失败！");
    return "0";
  }
  FLOW_LOG(LOG_INFO, "导出成功！");
  return LogArchiveText(strArchive);
}

void CefV8HandlerEx::ExportLog(const char* pszName, const CefV8ValueList&, uint64_t, CefV8ReturnValue&) {
  printf("web %s\n", pszName);
  fflush(stdout);
  // Buffered log lines must reach the disk before the signal, or the archive made by the browser
  // process would lack the newest ones.
  xlog_flush_sync();
  send_message_to_dbus(pszName, "", "");
}

void CefV8HandlerEx::ExportLogEx(const char* pszName, const CefV8ValueList& arguments, uint64_t,
                                 CefV8ReturnValue& retval) {
  if (arguments.size() != 1) {
    printf("web web vomu_cef_exportlog_ex arg is error\n");
    fflush(stdout);
    FLOW_LOG(LOG_ERROR, "web vomu_cef_exportlog_ex arg is error");
    return;
  }
  const std::string& strType = Arg(arguments, 0);
  xlog_flush_sync();
  FLOW_LOG(LOG_INFO, "导出类型：%s", strType.c_str());
  std::string strReply;
  const int nRet = send_message_to_dbus_block(pszName, kExportReplyWaitMs, strReply, strType, "");
  FLOW_LOG(LOG_INFO, "send_message_to_dbus_block(vomu_cef_exportlog_ex),返回值：%d", nRet);
  std::string strResult;
  // The browser process must answer even for type "1", whose reply text is then dropped for the
  // renderer's own archive. The type is compared as text, so "01" counts as another type. A failed
  // request gives an empty string, not undefined.
  if (nRet == 0) strResult = strType == "1" ? ExporLog(1) : strReply;
  retval.SetString(strResult);
}
