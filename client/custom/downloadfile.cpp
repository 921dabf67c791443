/*
 * Runs one blocking download through the library's DownloadFile and turns its progress calls into
 * reports for a window. Download_File prepares the stop semaphore and then blocks, while
 * DownloadCallback polls that semaphore, stores the progress and passes reports to Forward at a
 * limited rate. StopDownlaod only posts the semaphore; the next progress call acts on it.
 */
#include "downloadfile.h"

#include <cerrno>

#include "DetailedLog.h"

namespace {

// The client's connect time-out handed to the download library.
const int kConnectTimeout = 10000;
// Reports reach a window at most this often (the library reports about
// once a millisecond).
const std::chrono::milliseconds kForwardEvery(40);

}  // namespace

Cdownloadfile::Cdownloadfile() {}

Cdownloadfile::~Cdownloadfile() { StopDownlaod(); }

int Cdownloadfile::Download_File(const char* pszurl, const char* pszpath, CallbackParam* pshareddata) {
  // Separate from m_state, which StopDownlaod takes, so a stop request gets through while a
  // download holds this lock.
  std::lock_guard<std::mutex> busy(m_busy);
  FLOW_LOG(LOG_INFO, "下载地址:%s", pszurl ? pszurl : "");
  {
    std::lock_guard<std::mutex> state(m_state);
    m_pcallbackParam = pshareddata;
    m_bStopTaken = false;
    m_bPending = false;
    // The clock's zero point lies far enough back that the first report is not held up by the
    // interval.
    m_lastForward = std::chrono::steady_clock::time_point();
    if (sem_init(&m_stopEvent, 0, 0) == 0) {
      m_bInitSem = true;
    } else {
      FLOW_LOG(LOG_ERROR, "sem_init error");
    }
  }

  DLLInterfaceParams params{};
  params.pszUrl = const_cast<char*>(pszurl);
  params.pszTmpPath = const_cast<char*>(pszpath);
  params.nTimeout = kConnectTimeout;
  params.pCallback = DownloadCallback;
  params.pParam = this;
  const int nResult = DownloadFile(params);
  // The end: the last report now known, the window gets it.
  if (m_bPending) Forward(m_lastInfo);

  if (nResult == 0) {
    FLOW_LOG(LOG_INFO, "下载成功: curlcode: %d, httpcode: %d", m_ncurlcode, m_nhttpcode);
  } else {
    FLOW_LOG(LOG_INFO, "下载失败: curlcode: %d, httpcode: %d", m_ncurlcode, m_nhttpcode);
  }
  {
    // Taken so that StopDownlaod cannot post a semaphore being destroyed. The caller's record is
    // dropped here too, so it has to stay alive until this call returns.
    std::lock_guard<std::mutex> state(m_state);
    if (m_bInitSem) sem_destroy(&m_stopEvent);
    m_bInitSem = false;
    m_pcallbackParam = nullptr;
  }
  return nResult;
}

void Cdownloadfile::StopDownlaod() {
  std::lock_guard<std::mutex> state(m_state);
  if (m_bInitSem) sem_post(&m_stopEvent);
}

int Cdownloadfile::DownloadCallback(PCURDI pInfo) {
  if (pInfo == nullptr || pInfo->pParam == nullptr) return 1;
  auto* self = static_cast<Cdownloadfile*>(pInfo->pParam);
  // m_bInitSem changes only on this thread, before and after the download.
  if (self->m_bInitSem) {
    // Does not block; EAGAIN is the usual case and means that nobody has asked for a stop.
    if (sem_trywait(&self->m_stopEvent) == 0) {
      // A second request in the same download has nothing left to do.
      if (!self->m_bStopTaken && pInfo->pStopCallback != nullptr) {
        self->m_bStopTaken = true;
        FLOW_LOG(LOG_INFO, "终止当前下载内容");
        pInfo->pStopCallback(pInfo->pStopCallbackParam);
      }
    } else if (errno != EAGAIN) {
      return 1;
    }
  }

  double lfProgress = 0.0;
  // A total of 0 leaves the progress at 0 and avoids the division; 5 of 20 bytes gives 0.25.
  if (pInfo->llTotalFileLen != 0)
    lfProgress = static_cast<double>(pInfo->llCurDownloadLen) / static_cast<double>(pInfo->llTotalFileLen);
  if (lfProgress < 0.0) lfProgress = 0.0;
  if (lfProgress > 1.0) lfProgress = 1.0;
  self->m_lfprogress = lfProgress;
  self->m_ncurlcode = pInfo->curlcode;
  self->m_nhttpcode = pInfo->httpcode;

  if (self->m_pcallbackParam != nullptr && self->m_pcallbackParam->pdcb != nullptr) {
    // Stored before the interval is checked, so Download_File can still deliver the last report if
    // it was held back. With reports at 0, 10 and 45 ms, the first and third go out at once and
    // the second only marks m_bPending.
    self->m_lastInfo = *pInfo;
    const auto now = std::chrono::steady_clock::now();
    if (now - self->m_lastForward >= kForwardEvery) {
      self->Forward(*pInfo);
    } else {
      self->m_bPending = true;
    }
  }
  return 0;
}

// Needs a callback record with a pdcb. Both callers ensure it: DownloadCallback checks first, and
// m_bPending is set only behind that same check.
void Cdownloadfile::Forward(const CurDownloadInfo& info) {
  m_bPending = false;
  m_lastForward = std::chrono::steady_clock::now();
  auto* pReport = new CurDownloadInfo{};
  pReport->curlcode = info.curlcode;
  pReport->httpcode = info.httpcode;
  pReport->llCurDownloadLen = info.llCurDownloadLen;
  pReport->llTotalFileLen = info.llTotalFileLen;
  pReport->pParam = info.pParam;
  pReport->pStopCallback = info.pStopCallback;
  SharedData* pData = m_pcallbackParam->pData;
  m_pcallbackParam->pdcb(new SharedData{pData ? pData->pvoid : nullptr, pReport});
}
