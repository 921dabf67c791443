// The stop function handed out in every report: where in the transfer it is
// called decides the result, and once called the caller hears only the final
// report.
#include <curl/curl.h>

#include "DownloadTestSupport.h"

namespace fetchatest {
namespace {

struct StopCase {
  const char* name;
  const char* path;
  StopPolicy policy;
  int result;
  int finalCurlcode;
  bool wholeBody;        // the file holds the complete body
  int reportsAfterStop;  // -1: no stop made
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

const StopCase kCases[] = {
    // An endless trickle: only the stop can end it.
    {"stop_in_first_report", "/slow/endless.bin?rate=2000", StopPolicy::kInFirstReport, 2,
     CURLE_ABORTED_BY_CALLBACK, false, 1},
    {"two_stops_in_first_report", "/slow/endless.bin?rate=2000", StopPolicy::kTwiceInFirstReport,
     2, CURLE_ABORTED_BY_CALLBACK, false, 1},
    // The transfer has completed when the final report asks to stop.
    {"stop_in_final_report", "/fixed/done.bin?size=200000", StopPolicy::kInFinalReport, 2,
     CURLE_OK, true, 0},
    {"null_argument_does_nothing", "/slow/kept.bin?size=3000&rate=6000",
     StopPolicy::kWithNullArgument, 0, CURLE_OK, true, -1},
};

class StopDownload : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDownload, EndsAsAsked) {
  const StopCase& c = GetParam();
  ScratchDir scratch;
  tuvktest::TestHttpServer server;
  ASSERT_TRUE(server.ok());

  const std::string folder = scratch.path() + "/dl";
  const DownloadRun run = RunDownload(server.Url(c.path), folder, c.policy);
  EXPECT_EQ(run.result, c.result);
  ASSERT_FALSE(run.reports.empty());
  EXPECT_EQ(run.last().curlcode, c.finalCurlcode);
  // A stop can come before the response did.
  if (c.wholeBody) {
    EXPECT_EQ(run.last().httpcode, 200);
  } else {
    EXPECT_TRUE(run.last().httpcode == 0 || run.last().httpcode == 200) << run.last().httpcode;
  }
  EXPECT_LT(run.seconds, 10.0) << "the stop did not end the transfer promptly";
  EXPECT_TRUE(run.allOnCallerThread);
  if (c.reportsAfterStop >= 0) {
    EXPECT_TRUE(run.stopped);
    if (c.policy == StopPolicy::kInFinalReport) {
      // The end codes can show one poll before the last report, so the stop
      // may come from the report just before it: at most that one follows.
      EXPECT_LE(run.reportsAfterStop, 1);
    } else {
      EXPECT_EQ(run.reportsAfterStop, c.reportsAfterStop);
    }
  } else {
    EXPECT_FALSE(run.stopped);
    EXPECT_GT(run.reports.size(), 1u);
  }

  // The file stays in every case, complete or not.
  const std::string path = std::string(c.path);
  const std::string saved = folder + "/" + path.substr(path.rfind('/') + 1);
  ASSERT_TRUE(FileExists(saved));
  const std::string body = ReadAll(saved);
  // A stopped transfer may have written bytes after its last count.
  EXPECT_GE(static_cast<long long>(body.size()), run.last().llCurDownloadLen);
  if (c.wholeBody) {
    EXPECT_EQ(static_cast<long long>(body.size()), run.last().llCurDownloadLen);
    const PeerRun peer = CurlPeer(server.Url(c.path), scratch.path());
    EXPECT_EQ(peer.exitCode, 0);
    EXPECT_TRUE(peer.body == body) << "bytes differ from curl's download";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fetchatest
