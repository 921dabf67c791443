// The download object: life cycle, the libcurl callbacks and the report that
// crosses from the worker thread to the polling thread.
#include "CFetcha.h"

#include <curl/curl.h>

namespace {

bool IsFollowedRedirect(CURL* curl) {
  long code = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return false;
  if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
  struct curl_header* location = nullptr;
  return curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
}

}  // namespace

CFetcha::CFetcha(char* pszUrl, char* pszTmpPath, int nTimeout)
    : m_pszUrl(pszUrl), m_pszTmpPath(pszTmpPath), m_nTimeout(nTimeout) {
  curl_global_init(CURL_GLOBAL_ALL);
}

CFetcha::~CFetcha() { curl_global_cleanup(); }

int CFetcha::GetCurrentDownloadInfo(CurDownloadInfo* pInfo) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Also once the transfer has ended: one that ended before a report saw the
  // announced length still reports it last.
  if (m_llContentLength <= 0) m_llContentLength = m_llAnnouncedLen;
  m_info.llTotalFileLen = m_llContentLength;
  *pInfo = m_info;
  return 0;
}

void CFetcha::StopDownLoad(void* pObj) {
  if (pObj == nullptr) return;
  static_cast<CFetcha*>(pObj)->m_bStop.store(true);
}

int CFetcha::ProgressFunc(long* pObj, long /*dltotal*/, long dlnow, long /*ultotal*/,
                          long /*ulnow*/) {
  CFetcha* self = reinterpret_cast<CFetcha*>(pObj);
  if (self->m_bStop.load()) return -1;
  // libcurl calls this on every pass of the transfer, the one that read the
  // answer's headers included, and once more when the transfer is done: the
  // last length noted here is the answer's, also for a transfer that ended
  // before any report saw it or was cut short.
  self->NoteAnnouncedLength();
  std::lock_guard<std::mutex> lock(self->m_mutex);
  self->m_info.llCurDownloadLen = dlnow;
  return 0;
}

void CFetcha::NoteAnnouncedLength() {
  // Read here, on the worker thread, because only the worker may touch the
  // easy handle.
  curl_off_t announced = -1;
  if (curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
  // A redirect that is being followed announces the length of its own short
  // body, not the file's; taking it would fix a wrong total for good.
  if (IsFollowedRedirect(m_pCurl)) announced = -1;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_llAnnouncedLen = announced;
}

size_t CFetcha::write_data(void* pData, size_t nSize, size_t nCount, FILE* pFile) {
  return fwrite(pData, nSize, nCount, pFile);
}

bool CFetcha::IsDownloadBegin() { return m_nDownloadCourse.load() == kRunning; }

bool CFetcha::IsDownloadEnd() {
  const int state = m_nDownloadCourse.load();
  return state == kEnded || state == kNotOpened;
}
