// The page's local files (rows 33-36 of the page object): the path the user
// picks in the browser's file dialog, a file's bytes as Base64, and the
// page's one text kept enciphered in "localinfo.conf" of the program folder.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base64.h"
#include "BrowserProcess.h"
#include "CefV8HandlerEx.h"
#include "ChannelNames.h"
#include "DetailedLog.h"
#include "Utility.h"

namespace {

constexpr size_t kMaxLocalFileSize = 10485760;
constexpr size_t kMaxLocalInfoSize = 10485760;
constexpr size_t kPrefixSize = 10;
constexpr const char* kLocalInfoName = "localinfo.conf";

const std::string& Arg(const CefV8ValueList& arguments, size_t nIndex) { return arguments[nIndex].GetStringValue(); }

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};
typedef std::unique_ptr<char, FreeDeleter> MallocText;

std::string EncodeBase64(const std::vector<char>& bytes) {
  CBase64 base64;
  std::vector<char> text(base64.CalculateRecquiredEncodeOutputBufferSize(static_cast<unsigned int>(bytes.size())), 0);
  base64.EncodeBuffer(const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size()), text.data());
  return std::string(text.data());
}

// "-3" no such file, "-2" anything else that keeps the file from being
// read, "-1" empty or too large; the bytes otherwise.
const char* ReadLocalFile(const std::string& strPath, std::vector<char>& bytes) {
  // O_NONBLOCK: a FIFO in the place of the file must not stall the page.
  const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? "-3" : "-2";
  struct stat st;
  const char* pszResult = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    pszResult = "-2";
  } else {
    const off_t nSize = lseek(fd, 0, SEEK_END);
    if (nSize < 0 || lseek(fd, 0, SEEK_SET) != 0) {
      pszResult = "-2";
    } else if (nSize == 0 || static_cast<uint64_t>(nSize) > kMaxLocalFileSize) {
      pszResult = "-1";
    } else {
      bytes.resize(static_cast<size_t>(nSize));
      size_t nDone = 0;
      while (nDone < bytes.size()) {
        const ssize_t nRead = read(fd, bytes.data() + nDone, bytes.size() - nDone);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) break;
        nDone += static_cast<size_t>(nRead);
      }
      if (nDone < bytes.size()) pszResult = "-2";
    }
  }
  close(fd);
  return pszResult;
}

// The deciphered "localinfo.conf"; false when it is missing, cannot be
// deciphered or is shorter than its prefix.
bool ReadLocalInfo(const std::string& strFile, std::string& strText) {
  int nLength = 0;
  MallocText pPlain(CUtility::ReadFromFile(const_cast<char*>(strFile.c_str()), nLength));
  if (pPlain == nullptr || nLength < static_cast<int>(kPrefixSize)) return false;
  strText.assign(pPlain.get() + kPrefixSize, static_cast<size_t>(nLength) - kPrefixSize);
  return true;
}

}  // namespace

// The browser process answers through the local-file-path record and the
// answer semaphore. The wait has no time limit while the browser lives (the
// user may take long over the dialog); once it is gone, before the signal
// or during the wait, the page gets the empty text.
void CefV8HandlerEx::GetLocalFilePath(const char* pszName, const CefV8ValueList&, uint64_t,
                                      CefV8ReturnValue& retval) {
  // A semaphore of this request's own; its tag goes with the signal.
  AnswerSemaphore answer;
  if (!answer.Create(m_strGetLocalFilePathSenmName.c_str())) {
    const int nError = errno;
    fprintf(stderr, "sem_open failed: %s\n", strerror(nError));
    FLOW_LOG(LOG_ERROR, "web %s sem_open %s failed: %s", pszName, m_strGetLocalFilePathSenmName.c_str(),
             strerror(nError));
    return;
  }
  send_message_to_dbus(pszName, answer.Tag().c_str(), "");
  const BrowserWait end = WaitForBrowserPost(answer.Get(), -1, true);
  const bool bAnswered = end == BrowserWait::kPosted;
  const bool bBrowserGone = end == BrowserWait::kBrowserGone;
  if (!bAnswered && !bBrowserGone) FLOW_LOG(LOG_ERROR, "web %s wait interrupted: %s", pszName, strerror(errno));
  if (bAnswered) {
    LOCAL_FILE_PATH_MEMORY record;
    memset(&record, 0, sizeof(record));
    m_sharememory.GetLocalFilePathParam(record);
    record.szLocalFilePath[sizeof(record.szLocalFilePath) - 1] = '\0';
    retval.SetString(record.szLocalFilePath);
  } else if (bBrowserGone) {
    FLOW_LOG(LOG_ERROR, "web %s: the browser process is gone", pszName);
    retval.SetString("");
  }
  answer.Close();
}

void CefV8HandlerEx::GetLocalFileContent(const char*, const CefV8ValueList& arguments, uint64_t,
                                         CefV8ReturnValue& retval) {
  if (arguments.size() != 1) {
    retval.SetString("-2");
    return;
  }
  std::string strPath = Arg(arguments, 0);
  if (strPath.empty() || strPath[0] != '/') strPath = m_strProgramFolder + "/" + strPath;
  std::vector<char> bytes;
  const char* pszFailure = ReadLocalFile(strPath, bytes);
  retval.SetString(pszFailure != nullptr ? std::string(pszFailure) : EncodeBase64(bytes));
}

void CefV8HandlerEx::SaveInfoToLocalFile(const char*, const CefV8ValueList& arguments, uint64_t,
                                         CefV8ReturnValue& retval) {
  if (arguments.size() != 1) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_saveinfo_to_localfile arg is error");
    return;
  }
  char szPrefix[kPrefixSize];
  const time_t tNow = time(nullptr);
  for (size_t i = 0; i < kPrefixSize; ++i) {
    srand(static_cast<unsigned int>(tNow + static_cast<time_t>(i)));
    szPrefix[i] = static_cast<char>(rand() % 255);
  }
  const std::string strFile = m_strProgramFolder + "/" + kLocalInfoName;
  std::string strStored;
  const bool bRead = ReadLocalInfo(strFile, strStored);

  // Page texts arrive as UTF-8 and are stored as they are.
  const std::string& strText = Arg(arguments, 0);
  const bool bValid = g_utf8_validate(strText.data(), static_cast<gssize>(strText.size()), nullptr);
  const long long nLength = bValid ? static_cast<long long>(strText.size()) : -1;
  FLOW_LOG(LOG_ERROR, "web vomu_cef_saveinfo_to_localfile infos length ,%lld", nLength);
  if (!bValid || strText.size() > kMaxLocalInfoSize) {
    retval.SetString("-2");
    return;
  }
  if (bRead && strStored == strText) {
    retval.SetString("1");
    return;
  }
  std::string strPlain(szPrefix, kPrefixSize);
  strPlain += strText;
  const int nWritten = CUtility::WriteToFile(const_cast<char*>(strFile.c_str()), &strPlain[0],
                                             static_cast<int>(strPlain.size()));
  retval.SetString(nWritten > 0 ? "0" : "-1");
}

void CefV8HandlerEx::GetInfoFromLocalFile(const char*, const CefV8ValueList&, uint64_t, CefV8ReturnValue& retval) {
  std::string strText;
  if (!ReadLocalInfo(m_strProgramFolder + "/" + kLocalInfoName, strText)) {
    retval.SetString("-1");
    return;
  }
  // A stored text that is not UTF-8 reads as the empty text.
  if (!g_utf8_validate(strText.data(), static_cast<gssize>(strText.size()), nullptr)) strText.clear();
  retval.SetString(strText);
}
