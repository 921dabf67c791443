#pragma once
// Cdownloadfile: the client's side of the download library. One download at
// a time per object, on the caller's thread; a window may ask it to stop
// from another thread and receives its progress reports through a callback
// record.

#include <fetcha.h>
#include <semaphore.h>

#include <chrono>
#include <mutex>

// One progress report for a window: pvoid is the window object,
// doanloadparam a heap copy of the report. Both are allocated with new and
// belong to the callback that receives them.
struct SharedData {
  void* pvoid;
  CurDownloadInfo* doanloadparam;
};
typedef void (*PdownloadCb)(SharedData*);
// pData carries the window pointer; pdcb receives the reports.
struct CallbackParam {
  SharedData* pData;
  PdownloadCb pdcb;
};

class Cdownloadfile {
 public:
  Cdownloadfile();
  ~Cdownloadfile();
  Cdownloadfile(const Cdownloadfile&) = delete;
  Cdownloadfile& operator=(const Cdownloadfile&) = delete;

  // Downloads pszurl into the folder pszpath and blocks until it ends: 0
  // done, 1 failed, 2 stopped. pshareddata may be null (no reports). A
  // second call on a busy object waits for the first download to end.
  int Download_File(const char* pszurl, const char* pszpath, CallbackParam* pshareddata);
  // Asks the running download to stop; nothing when none runs.
  void StopDownlaod();
  // The progress callback handed to the download library.
  static int DownloadCallback(PCURDI pInfo);

  int m_nhttpcode = 0;
  int m_ncurlcode = 0;
  double m_lfprogress = 0.0;
  sem_t m_stopEvent;
  CallbackParam* m_pcallbackParam = nullptr;
  bool m_bInitSem = false;

 private:
  // Hands a copy of the report to the window's callback.
  void Forward(const CurDownloadInfo& info);

  std::mutex m_busy;    // held for a whole download
  std::mutex m_state;   // the stop semaphore's life and the stop request
  bool m_bStopTaken = false;  // this download has already been stopped
  // Reports to a window are coalesced; the last one is always forwarded.
  std::chrono::steady_clock::time_point m_lastForward;
  CurDownloadInfo m_lastInfo{};
  bool m_bPending = false;
};
