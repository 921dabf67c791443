// Plain-HTTP downloads through DownloadFile, each checked against curl's
// command line fetching the same address: bodies, status codes, lengths in the
// reports, redirects, refused schemes and unusable file names.
#include <curl/curl.h>

#include "DownloadTestSupport.h"

namespace fetchatest {
namespace {

constexpr long long kNoCheck = -2;

struct HttpCase {
  const char* name;
  const char* target;        // server path, or a whole URL when it has "://"
  const char* savedAs;       // expected file name in the folder; null: no file
  int result;
  int curlcode;
  int httpcode;
  long long totalLen;        // llTotalFileLen of the final report (-1: none announced)
  long long bodyLen;         // expected body length, kNoCheck to skip
  bool comparePeer;          // curl -L --max-redirs 1 must agree on status and bytes
  int peerExit;              // curl's exit code for the same address
  int requests;              // requests our download made (0: not checked)
};

std::ostream& operator<<(std::ostream& os, const HttpCase& c) { return os << c.name; }

const HttpCase kCases[] = {
    {"fixed_length_trickle", "/slow/pkg.bin?size=3000&rate=6000", "pkg.bin?size=3000&rate=6000",
     0, CURLE_OK, 200, 3000, 3000, true, 0, 1},
    {"no_length_trickle", "/slow/res.dat?size=3000&rate=6000&length=0",
     "res.dat?size=3000&rate=6000&length=0", 0, CURLE_OK, 200, -1, 3000, true, 0, 1},
    {"fixed_length_large", "/fixed/big.bin?size=6000000", "big.bin?size=6000000", 0, CURLE_OK,
     200, 6000000, 6000000, true, 0, 1},
    {"no_length_large", "/nolength/big.bin?size=3000000", "big.bin?size=3000000", 0, CURLE_OK,
     200, -1, 3000000, true, 0, 1},
    {"not_found_stored_with_body", "/status/404/missing.txt", "missing.txt", 0, CURLE_OK, 404,
     kNoCheck, kNoCheck, true, 0, 1},
    {"one_redirect_followed", "/redirect/1/fixed/one.bin", "one.bin", 0, CURLE_OK, 200, 1024,
     1024, true, 0, 2},
    // The redirect's own short body is held back while the reports run: its
    // length must not stand in for the file's.
    {"redirect_length_not_taken", "/redirect/1/fixed/held.bin?size=5000&hold=0.3",
     "held.bin?size=5000&hold=0.3", 0, CURLE_OK, 200, 5000, 5000, true, 0, 2},
    {"redirect_to_no_length", "/redirect/1/nolength/held.bin?size=5000&hold=0.3",
     "held.bin?size=5000&hold=0.3", 0, CURLE_OK, 200, -1, 5000, true, 0, 2},
    // Cut off right after the headers: the transfer fails, and its last
    // report still carries the length that was announced.
    {"cut_after_the_headers", "/cut/cut.bin?size=5000&sent=0", "cut.bin?size=5000&sent=0", 1,
     CURLE_PARTIAL_FILE, 200, 5000, 0, false, CURLE_PARTIAL_FILE, 1},
    {"two_redirects_refused", "/redirect/2/fixed/two.bin", "two.bin", 1,
     CURLE_TOO_MANY_REDIRECTS, 302, kNoCheck, 0, false, CURLE_TOO_MANY_REDIRECTS, 2},
    {"file_scheme_refused", "file:///etc/hostname", "hostname", 1, CURLE_UNSUPPORTED_PROTOCOL, 0,
     kNoCheck, 0, false, 0, 0},
    {"ftp_scheme_refused", "ftp://127.0.0.1:9/pub/a.bin", "a.bin", 1, CURLE_UNSUPPORTED_PROTOCOL,
     0, kNoCheck, 0, false, 0, 0},
};

class HttpDownload : public ::testing::TestWithParam<HttpCase> {
 protected:
  void SetUp() override {
    tuvktest::TestHttpServer::Options options;
    options.logFile = scratch_.path() + "/server.log";
    server_ = std::make_unique<tuvktest::TestHttpServer>(options);
    ASSERT_TRUE(server_->ok()) << "test server did not start";
  }
  std::string UrlFor(const std::string& target) const {
    return target.find("://") != std::string::npos ? target : server_->Url(target);
  }

  ScratchDir scratch_;
  std::unique_ptr<tuvktest::TestHttpServer> server_;
};

TEST_P(HttpDownload, MatchesThePeer) {
  const HttpCase& c = GetParam();
  const std::string folder = scratch_.path() + "/dl";
  const std::string url = UrlFor(c.target);

  const DownloadRun run = RunDownload(url, folder);
  ASSERT_FALSE(run.reports.empty());
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.last().curlcode, c.curlcode);
  EXPECT_EQ(run.last().httpcode, c.httpcode);
  if (c.totalLen != kNoCheck) {
    EXPECT_EQ(run.last().llTotalFileLen, c.totalLen);
  }
  if (c.requests > 0) {
    EXPECT_EQ(server_->CountLog("REQUEST"), c.requests);
  }

  const std::string saved = folder + "/" + c.savedAs;
  ASSERT_TRUE(FileExists(saved)) << saved;
  EXPECT_EQ(CountEntries(folder), 1);
  const std::string body = ReadAll(saved);
  if (c.bodyLen != kNoCheck) {
    EXPECT_EQ(static_cast<long long>(body.size()), c.bodyLen);
  }
  if (c.bodyLen > 0) {
    EXPECT_EQ(run.last().llCurDownloadLen, c.bodyLen);
  }

  if (c.comparePeer) {
    const PeerRun peer = CurlPeer(url, scratch_.path(), {"-L", "--max-redirs", "1"});
    EXPECT_EQ(peer.exitCode, c.peerExit);
    EXPECT_EQ(peer.httpCode, run.last().httpcode);
    EXPECT_TRUE(peer.body == body) << "bytes differ from curl's download";
  } else if (c.peerExit != 0) {
    EXPECT_EQ(CurlPeer(url, scratch_.path(), {"-L", "--max-redirs", "1"}).exitCode, c.peerExit);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress reports while a body arrives: lengths only ever grow, the total is
// the announced length (or -1 without one), and nothing is set that belongs
// to the end of the transfer.
struct ReportCase {
  const char* name;
  const char* path;
  long long announced;
};

class ProgressReports : public HttpDownload {};

TEST_F(ProgressReports, FollowTheTransfer) {
  const ReportCase cases[] = {
      {"with_length", "/slow/a.bin?size=4000&rate=8000", 4000},
      {"without_length", "/slow/b.bin?size=4000&rate=8000&length=0", -1},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadRun run = RunDownload(server_->Url(c.path), scratch_.path() + "/" + c.name);
    EXPECT_EQ(run.result, 0);
    ASSERT_GE(run.reports.size(), 10u) << "a half-second transfer polled every millisecond";
    EXPECT_TRUE(run.allOnCallerThread);
    EXPECT_TRUE(run.stopFunctionAlwaysGiven);
    long long previous = 0;
    bool sawGrowth = false;
    for (size_t i = 0; i + 1 < run.reports.size(); ++i) {
      const CurDownloadInfo& r = run.reports[i];
      EXPECT_EQ(r.pszUrl, nullptr);
      EXPECT_EQ(r.pszFileName, nullptr);
      // The end codes may show one poll early, when the transfer ends between
      // the state check and the copy; never other values.
      EXPECT_EQ(r.curlcode, 0);
      EXPECT_TRUE(r.httpcode == 0 || r.httpcode == 200) << r.httpcode;
      EXPECT_TRUE(r.llTotalFileLen == 0 || r.llTotalFileLen == -1 || r.llTotalFileLen == c.announced)
          << r.llTotalFileLen;
      EXPECT_GE(r.llCurDownloadLen, previous);
      if (r.llCurDownloadLen > 0 && r.llCurDownloadLen < 4000) sawGrowth = true;
      previous = r.llCurDownloadLen;
    }
    EXPECT_TRUE(sawGrowth) << "no report showed a part of the body";
    EXPECT_EQ(run.last().llTotalFileLen, c.announced);
    EXPECT_EQ(run.last().llCurDownloadLen, 4000);
    EXPECT_EQ(run.last().httpcode, 200);
  }
}

// A transfer that ends before any report has seen the announced length (the
// server answers late and the caller's first report takes longer than the
// whole transfer): the last report still carries the length.
TEST_F(ProgressReports, LastReportCarriesTheLengthOfATransferThatEndedUnseen) {
  const std::string folder = scratch_.path() + "/unseen";
  const DownloadRun run =
      RunDownload(server_->Url("/fixed/late.bin?size=5000&wait=1"), folder, StopPolicy::kNever, 10, 4000);
  EXPECT_EQ(run.result, 0);
  ASSERT_GE(run.reports.size(), 2u);
  EXPECT_LE(run.reports.front().llTotalFileLen, 0) << "the first report came after the answer";
  EXPECT_EQ(run.last().llTotalFileLen, 5000);
  EXPECT_EQ(run.last().llCurDownloadLen, 5000);
  EXPECT_EQ(run.last().httpcode, 200);
  EXPECT_EQ(ReadAll(folder + "/late.bin?size=5000&wait=1").size(), 5000u);
}

// Addresses whose last segment names no file: nothing is written, the
// failure is reported, and no file appears in or beside the folder.
TEST_F(HttpDownload, UnusableFileNamesFail) {
  const char* targets[] = {"/fixed/", "/fixed/.", "/fixed/.."};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    ScratchDir base;
    const std::string folder = base.path() + "/dl";
    const DownloadRun run = RunDownload(server_->Url(target), folder);
    EXPECT_EQ(run.result, 1);
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.last().curlcode, 0);
    EXPECT_NE(run.printed.find("Error opening file for writing"), std::string::npos);
    EXPECT_EQ(CountEntries(folder), 0);
    EXPECT_EQ(CountEntries(base.path()), 1);  // only the folder itself
  }
}

// A record without URL, folder or callback is refused with 1 before anything
// starts, instead of crashing.
TEST(DownloadParameters, MissingRequiredFieldsFail) {
  ScratchDir scratch;
  std::string url = "http://127.0.0.1:9/x.bin", folder = scratch.path() + "/dl";
  const DLLInterfaceParams base{url.data(), folder.data(), 10,
                                [](PCURDI) { return 0; }, nullptr};
  DLLInterfaceParams noUrl = base, noFolder = base, noCallback = base;
  noUrl.pszUrl = nullptr;
  noFolder.pszTmpPath = nullptr;
  noCallback.pCallback = nullptr;
  for (const DLLInterfaceParams& params : {noUrl, noFolder, noCallback}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(DownloadFile(params), 1);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(FileExists(folder));
}

}  // namespace
}  // namespace fetchatest
