// DownloadFile: runs one download object on a worker thread and reports its
// progress to the caller from the calling thread every millisecond.
#include "CFetcha.h"

#include <pthread.h>
#include <time.h>

namespace {

void SleepOneMillisecond() {
  struct timespec ts = {0, 1000 * 1000};
  nanosleep(&ts, nullptr);
}

void Report(CFetcha& fetcha, const DLLInterfaceParams& params, CurDownloadInfo& info) {
  fetcha.GetCurrentDownloadInfo(&info);
  info.pParam = params.pParam;
  info.pStopCallback = &CFetcha::StopDownLoad;
  info.pStopCallbackParam = &fetcha;
  params.pCallback(&info);
}

}  // namespace

extern "C" int DownloadFile(DLLInterfaceParams params) {
  const DLLInterfaceParams copy = params;
  printf("DownloadFile begin!\n");
  // An empty folder would put the file at the root of the file system.
  if (copy.pszUrl == nullptr || copy.pszTmpPath == nullptr || copy.pszTmpPath[0] == '\0' ||
      copy.pCallback == nullptr) {
    printf("DownloadFile: URL, folder and callback are required\n");
    return 1;
  }

  CFetcha fetcha(copy.pszUrl, copy.pszTmpPath, copy.nTimeout);
  pthread_t worker;
  if (pthread_create(&worker, nullptr, &CFetcha::downloadthread, &fetcha) != 0) {
    printf("pthread_create error \n");
    return 1;
  }

  printf("while xunhuan kiashi \n");
  CurDownloadInfo info{};
  do {
    SleepOneMillisecond();
    // Once a stop is asked for, the caller hears nothing more until the end.
    if (fetcha.IsDownloadBegin() && !fetcha.m_bStop.load()) Report(fetcha, copy, info);
  } while (!fetcha.IsDownloadEnd());

  printf("download end!\n");
  Report(fetcha, copy, info);
  pthread_join(worker, nullptr);

  int result = 0;
  if (fetcha.m_bStop.load())
    result = 2;
  else if (fetcha.m_nDownloadCourse.load() == CFetcha::kNotOpened || info.curlcode != 0)
    result = 1;
  printf("DownloadFile end!\n");
  return result;
}
