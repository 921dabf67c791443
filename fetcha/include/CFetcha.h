// The download object behind DownloadFile: one libcurl easy transfer run on a
// worker thread, read by the polling thread through GetCurrentDownloadInfo.
#ifndef FETCHA_CFETCHA_H
#define FETCHA_CFETCHA_H

#include <cstdio>
#include <string>
#include <atomic>
#include <mutex>

#include "fetcha.h"

typedef void CURL;

// Exported with DownloadFile (the library compiles everything else hidden).
class __attribute__((visibility("default"))) CFetcha {
 public:
  CFetcha(char* pszUrl, char* pszTmpPath, int nTimeout);
  ~CFetcha();
  CFetcha(const CFetcha&) = delete;
  CFetcha& operator=(const CFetcha&) = delete;

  // Worker thread body; the argument is the object.
  static void* downloadthread(void* pArg);
  // Copies the current report into pInfo; always returns 0.
  int GetCurrentDownloadInfo(CurDownloadInfo* pInfo);
  // Sets the stop flag of the object given; null does nothing.
  static void StopDownLoad(void* pObj);
  // libcurl transfer-info callback; the first argument is the object.
  static int ProgressFunc(long* pObj, long dltotal, long dlnow, long ultotal, long ulnow);
  // libcurl write callback.
  static size_t write_data(void* pData, size_t nSize, size_t nCount, FILE* pFile);

  const char* GetFileName(const char* pszUrl);
  void RecursiveCreateDirectory(const std::string& strPath);
  bool IsDownloadBegin();
  bool IsDownloadEnd();
  long getFileSize(const char* pszPath);

 private:
  friend int DownloadFile(DLLInterfaceParams);

  enum State { kNotStarted = -1, kRunning = 0, kEnded = 1, kNotOpened = 2 };

  // Worker thread: notes the length the server announced (-1 for none).
  void NoteAnnouncedLength();

  CURL* m_pCurl = nullptr;           // used by the worker thread only
  CurDownloadInfo m_info{};          // guarded by m_mutex
  char* m_pszUrl;
  char* m_pszTmpPath;
  int m_nTimeout;
  long long m_llContentLength = 0;   // cached announced length, once above 0; guarded by m_mutex
  long long m_llAnnouncedLen = 0;    // last length seen by the worker; guarded by m_mutex
  std::atomic<int> m_nDownloadCourse{kNotStarted};
  std::atomic<bool> m_bStop{false};
  std::mutex m_mutex;
};

#endif  // FETCHA_CFETCHA_H
