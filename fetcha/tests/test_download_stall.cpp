// The stall rule: a body slower than 30 bytes per second for 10 seconds ends
// with libcurl's time-out result and is not tried again; a slow body above
// the limit completes.
#include <curl/curl.h>

#include "DownloadTestSupport.h"

namespace fetchatest {
namespace {

struct StallCase {
  const char* name;
  const char* path;
  int result;
  int curlcode;
  double minSeconds;
  double maxSeconds;
};

std::ostream& operator<<(std::ostream& os, const StallCase& c) { return os << c.name; }

const StallCase kCases[] = {
    {"below_limit_times_out", "/slow/stall.bin?rate=10", 1, CURLE_OPERATION_TIMEDOUT, 9.0, 25.0},
    {"above_limit_completes", "/slow/slow.bin?size=1300&rate=100", 0, CURLE_OK, 12.0, 30.0},
};

class StallRule : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallRule, DecidesTheResult) {
  const StallCase& c = GetParam();
  ScratchDir scratch;
  tuvktest::TestHttpServer::Options options;
  options.logFile = scratch.path() + "/server.log";
  tuvktest::TestHttpServer server(options);
  ASSERT_TRUE(server.ok());

  const DownloadRun run = RunDownload(server.Url(c.path), scratch.path() + "/dl");
  EXPECT_EQ(run.result, c.result);
  ASSERT_FALSE(run.reports.empty());
  EXPECT_EQ(run.last().curlcode, c.curlcode);
  EXPECT_GE(run.seconds, c.minSeconds);
  EXPECT_LE(run.seconds, c.maxSeconds);
  EXPECT_EQ(server.CountLog("REQUEST"), 1) << "the transfer was tried again";
}

INSTANTIATE_TEST_SUITE_P(Cases, StallRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fetchatest
