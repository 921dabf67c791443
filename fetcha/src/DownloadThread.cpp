// The worker thread: opens the target file and runs the libcurl transfer.
#include "CFetcha.h"

#include <curl/curl.h>
#include <unistd.h>

// CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR arrived in 7.85.
#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85 or later is required"
#endif

namespace {

const long kLowSpeedLimit = 30;  // bytes per second ...
const long kLowSpeedTime = 10;   // ... sustained this many seconds ends the transfer
const long kReceiveBuffer = 100 * 1024;

void SetTransferOptions(CURL* curl, const char* url, int connectTimeout, FILE* file, void* self) {
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout));
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L);
  // The address comes from a configuration file: only ever speak HTTP(S),
  // also after a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The receive buffer curl's own command line uses; libcurl's 16 KiB default
  // costs a tenth of the throughput on a fast link.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CFetcha::write_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTime);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CFetcha::ProgressFunc);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, self);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Empties the file before the transfer is run again, so it never holds
// bytes of the failed attempt in front of the new body.
void RewindFile(FILE* file) {
  fflush(file);
  if (ftruncate(fileno(file), 0) == 0) rewind(file);
}

}  // namespace

void* CFetcha::downloadthread(void* pArg) {
  CFetcha* self = static_cast<CFetcha*>(pArg);
  printf("downloadthread begin!\n");

  const char* fileName = self->GetFileName(self->m_pszUrl);
  printf("filename: %s\n", fileName);
  self->RecursiveCreateDirectory(self->m_pszTmpPath);
  const std::string filePath = std::string(self->m_pszTmpPath) + "/" + fileName;
  printf("filepath: %s\n", filePath.c_str());

  self->m_pCurl = curl_easy_init();
  if (self->m_pCurl == nullptr) {
    self->m_nDownloadCourse.store(kNotOpened);
    return nullptr;
  }
  FILE* file = fopen(filePath.c_str(), "wb+");
  if (file == nullptr) {
    printf("Error opening file for writing\n");
    curl_easy_cleanup(self->m_pCurl);
    self->m_pCurl = nullptr;
    self->m_nDownloadCourse.store(kNotOpened);
    return nullptr;
  }

  SetTransferOptions(self->m_pCurl, self->m_pszUrl, self->m_nTimeout, file, self);
  printf("nDownloadCourse:%d\n", self->IsDownloadBegin() ? 1 : 0);
  self->m_nDownloadCourse.store(kRunning);

  CURLcode result = curl_easy_perform(self->m_pCurl);
  if (result == CURLE_SSL_CONNECT_ERROR) {
    RewindFile(file);
    result = curl_easy_perform(self->m_pCurl);
  }

  fclose(file);
  long httpCode = 0;
  curl_easy_getinfo(self->m_pCurl, CURLINFO_RESPONSE_CODE, &httpCode);
  {
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_info.curlcode = static_cast<int32_t>(result);
    self->m_info.httpcode = static_cast<int32_t>(httpCode);
  }
  curl_easy_cleanup(self->m_pCurl);
  self->m_pCurl = nullptr;
  self->m_nDownloadCourse.store(kEnded);
  printf("downloadthread  end\n");
  return nullptr;
}
