// Shared helpers of the download tests: a DownloadFile run that records every
// report, and curl's command line as the reference peer. Scratch folders,
// file reads and program runs come from testing/support.
#ifndef FETCHA_TESTS_DOWNLOAD_TEST_SUPPORT_H
#define FETCHA_TESTS_DOWNLOAD_TEST_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "fetcha.h"

namespace fetchatest {

using testsupport::ReadAll;
using testsupport::ScratchDir;

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Number of entries in a folder, "." and ".." left out; -1 when unreadable.
inline int CountEntries(const std::string& folder) {
  int n = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(dir);
    return n;
  }
  return -1;
}

// What a report callback does with the stop function.
enum class StopPolicy {
  kNever,
  kInFirstReport,       // stop once, in the first report
  kTwiceInFirstReport,  // stop twice, in the first report
  kInFinalReport,       // stop once the transfer has ended (httpcode set)
  kWithNullArgument,    // call the stop function with null in every report
};

struct DownloadRun {
  int result = -1;
  std::vector<CurDownloadInfo> reports;
  int reportsAfterStop = 0;
  bool stopped = false;
  bool allOnCallerThread = true;
  bool stopFunctionAlwaysGiven = true;
  double seconds = 0;
  std::string printed;  // what the library wrote to standard output
  const CurDownloadInfo& last() const { return reports.back(); }
};

namespace detail {

struct Recorder {
  DownloadRun* run;
  StopPolicy policy;
  std::thread::id caller;
  int holdFirstReportMs;
};

inline int OnReport(PCURDI info) {
  Recorder* rec = static_cast<Recorder*>(info->pParam);
  DownloadRun& run = *rec->run;
  run.reports.push_back(*info);
  if (std::this_thread::get_id() != rec->caller) run.allOnCallerThread = false;
  if (info->pStopCallback == nullptr || info->pStopCallbackParam == nullptr)
    run.stopFunctionAlwaysGiven = false;
  if (run.stopped) ++run.reportsAfterStop;
  const bool first = run.reports.size() == 1;
  // A slow caller: the transfer may end while its first report runs.
  if (first && rec->holdFirstReportMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(rec->holdFirstReportMs));
  if (info->pStopCallback == nullptr) return 0;
  switch (rec->policy) {
    case StopPolicy::kNever:
      break;
    case StopPolicy::kInFirstReport:
      if (first) info->pStopCallback(info->pStopCallbackParam), run.stopped = true;
      break;
    case StopPolicy::kTwiceInFirstReport:
      if (first) {
        info->pStopCallback(info->pStopCallbackParam);
        info->pStopCallback(info->pStopCallbackParam);
        run.stopped = true;
      }
      break;
    case StopPolicy::kInFinalReport:
      if (info->httpcode != 0 && !run.stopped)
        info->pStopCallback(info->pStopCallbackParam), run.stopped = true;
      break;
    case StopPolicy::kWithNullArgument:
      info->pStopCallback(nullptr);
      break;
  }
  return 0;
}

}  // namespace detail

inline DownloadRun RunDownload(const std::string& url, const std::string& folder,
                               StopPolicy policy = StopPolicy::kNever, int connectTimeout = 10,
                               int holdFirstReportMs = 0) {
  DownloadRun run;
  detail::Recorder rec{&run, policy, std::this_thread::get_id(), holdFirstReportMs};
  std::string urlText = url, folderText = folder;
  DLLInterfaceParams params{};
  params.pszUrl = urlText.data();
  params.pszTmpPath = folderText.data();
  params.nTimeout = connectTimeout;
  params.pCallback = &detail::OnReport;
  params.pParam = &rec;
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  run.result = DownloadFile(params);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.printed = testing::internal::GetCapturedStdout();
  return run;
}

// The reference peer: curl's command line with the system's trust settings.
struct PeerRun {
  int exitCode = -1;
  int httpCode = 0;
  std::string body;
};

inline PeerRun CurlPeer(const std::string& url, const std::string& scratch,
                        std::vector<std::string> extraArgs = {}) {
  const std::string body = scratch + "/peer.body";
  std::vector<std::string> argv = {"curl", "-s", "-o", body, "-w", "%{http_code}",
                                   "--connect-timeout", "10", "--max-time", "60"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  argv.push_back(url);
  PeerRun peer;
  std::string printed;
  peer.exitCode = testsupport::RunProgram(argv, "", &printed, 90);
  peer.httpCode = std::atoi(printed.c_str());
  peer.body = ReadAll(body);
  return peer;
}

}  // namespace fetchatest

#endif  // FETCHA_TESTS_DOWNLOAD_TEST_SUPPORT_H
