// Public interface of libfetcha: download one URL into a folder on a worker
// thread, with progress reports to the caller and a stop request.
#ifndef FETCHA_FETCHA_H
#define FETCHA_FETCHA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CurDownloadInfo CurDownloadInfo;
typedef CurDownloadInfo* PCURDI;

// Progress callback of the caller; its result is ignored.
typedef int (*PFCALLBACK)(PCURDI);
// Stop function handed to the caller in every report.
typedef void (*PFSTOPCALLBACK)(void*);

// Filled by the caller; DownloadFile copies it at entry. The caller keeps
// ownership of the texts, which must stay valid for the call.
typedef struct DLLInterfaceParams {
  char* pszUrl;        // the URL to download
  char* pszTmpPath;    // folder to store the file in; created when missing
  int32_t nTimeout;    // connect time-out in seconds
  PFCALLBACK pCallback;  // progress callback; required
  void* pParam;        // handed back in every report
} DLLInterfaceParams;

// One progress report. Valid only for the duration of the callback.
struct CurDownloadInfo {
  char* pszUrl;                  // always null
  char* pszFileName;             // always null
  int64_t llTotalFileLen;        // announced length; 0 not yet asked, -1 none announced
  int64_t llCurDownloadLen;      // bytes received so far
  void* pParam;                  // the caller's pParam
  PFSTOPCALLBACK pStopCallback;  // call with pStopCallbackParam to stop
  void* pStopCallbackParam;
  int32_t curlcode;              // libcurl result; 0 until the transfer ended
  int32_t httpcode;              // last HTTP status; 0 until the transfer ended
};

// Downloads params.pszUrl into params.pszTmpPath under the URL's last path
// segment. Returns 0 downloaded, 1 failed, 2 stopped through the stop
// function. An HTTP error status still returns 0; see httpcode.
__attribute__((visibility("default"))) int DownloadFile(DLLInterfaceParams params);

#ifdef __cplusplus
}
#endif

#endif  // FETCHA_FETCHA_H
