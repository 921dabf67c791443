// HTTPS downloads with peer and host verification on. The test CA is made
// trusted the way an administrator would: each case runs in a private mount
// namespace (unshare -m) in which a bundle holding the test CA is bind-mounted
// over the system bundle that libcurl reads. curl's command line, under the
// same trust, is the reference peer.
#include <curl/curl.h>
#include <sys/mount.h>

#include "DownloadTestSupport.h"

namespace fetchatest {
namespace {

const char kSystemCertDir[] = "/etc/ssl/certs";
const char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
const char kNamespaceEnv[] = "FETCHA_TEST_PARENT_MOUNT_NS";

std::string MountNamespaceOf(const char* pid) {
  char buf[128] = {};
  const std::string link = std::string("/proc/") + pid + "/ns/mnt";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

enum class Cert { kTestCa, kSelfSigned };

struct TlsCase {
  const char* name;
  Cert cert;
  int drops;          // TLS connections the server closes unanswered
  int peerExit;       // curl's exit code, run first
  int result;
  int curlcode;
  int dropsAfter;     // DROP lines once curl and our download have run
  int connectsAfter;  // CONNECT lines likewise
};

std::ostream& operator<<(std::ostream& os, const TlsCase& c) { return os << c.name; }

const TlsCase kCases[] = {
    {"test_ca_accepted", Cert::kTestCa, 0, 0, 0, CURLE_OK, 0, 2},
    // No retry after a refused certificate.
    {"self_signed_refused", Cert::kSelfSigned, 0, CURLE_PEER_FAILED_VERIFICATION, 1,
     CURLE_PEER_FAILED_VERIFICATION, 0, 2},
    // curl meets the first drop (and shows that it gives 35); our first try
    // meets the second and the single retry gets through.
    {"dropped_handshake_retried_once", Cert::kTestCa, 2, CURLE_SSL_CONNECT_ERROR, 0, CURLE_OK, 2,
     1},
    // Both of our tries are dropped: the second result counts, no third try.
    {"dropped_twice_fails", Cert::kTestCa, 3, CURLE_SSL_CONNECT_ERROR, 1,
     CURLE_SSL_CONNECT_ERROR, 3, 0},
};

class TlsDownload : public ::testing::TestWithParam<TlsCase> {
 protected:
  static bool InPrivateNamespace() { return getenv(kNamespaceEnv) != nullptr; }

  // Runs this one test again in a private mount namespace and reports its
  // outcome here.
  void RunInPrivateNamespace() {
    if (testsupport::RunProgram({"unshare", "-m", "true"}, "", nullptr, 30) != 0) {
      GTEST_SKIP() << "unshare -m is not possible here (it needs root): HTTPS trust cases skipped";
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." +
                               info->name();
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string output;
    const int rc = testsupport::RunProgram(
        {"unshare", "-m", "--propagation", "private", "env",
         std::string(kNamespaceEnv) + "=" + MountNamespaceOf("self"), self, filter},
        "", &output, 240);
    EXPECT_EQ(rc, 0) << "case failed in its mount namespace:\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos)
        << "the case did not run in its mount namespace:\n" << output;
  }

  // In the child: trust the test CA through the system bundle.
  void TrustTestCa(const std::string& pki) {
    ASSERT_NE(MountNamespaceOf("self"), getenv(kNamespaceEnv))
        << "not in a private mount namespace; refusing to mount over the system bundle";
    ASSERT_TRUE(tuvktest::MakeTestPki(pki, kSystemBundle)) << "could not make the test CA";
    const std::string bundle = pki + "/trusted-bundle.pem";
    if (!FileExists(kSystemBundle)) {
      // No bundle to mount over (ca-certificates not installed): give the
      // namespace an empty certificate folder holding just the bundle.
      ASSERT_EQ(mount("tmpfs", kSystemCertDir, "tmpfs", 0, "mode=0755"), 0)
          << "tmpfs over " << kSystemCertDir << " failed: " << strerror(errno);
      testsupport::WriteAll(kSystemBundle, ReadAll(bundle));
      return;
    }
    ASSERT_EQ(mount(bundle.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr), 0)
        << "bind mount of the test bundle failed: " << strerror(errno);
  }
};

TEST_P(TlsDownload, VerifiesThePeer) {
  if (!InPrivateNamespace()) {
    RunInPrivateNamespace();
    return;
  }
  const TlsCase& c = GetParam();
  ScratchDir scratch;
  const std::string pki = scratch.path() + "/pki";
  TrustTestCa(pki);
  if (HasFatalFailure()) return;

  tuvktest::TestHttpServer::Options options;
  const std::string certName = c.cert == Cert::kTestCa ? "server" : "selfsigned";
  options.tlsCert = pki + "/" + certName + ".pem";
  options.tlsKey = pki + "/" + certName + ".key";
  options.dropFirstTls = c.drops;
  options.logFile = scratch.path() + "/server.log";
  tuvktest::TestHttpServer server(options);
  ASSERT_TRUE(server.ok());

  const std::string url = server.Url("/fixed/secure.bin?size=70000");
  const PeerRun peer = CurlPeer(url, scratch.path());
  EXPECT_EQ(peer.exitCode, c.peerExit);

  const std::string folder = scratch.path() + "/dl";
  const DownloadRun run = RunDownload(url, folder);
  EXPECT_EQ(run.result, c.result);
  ASSERT_FALSE(run.reports.empty());
  EXPECT_EQ(run.last().curlcode, c.curlcode);
  EXPECT_EQ(server.CountLog("DROP"), c.dropsAfter);
  EXPECT_EQ(server.CountLog("CONNECT"), c.connectsAfter);
  if (c.result == 0) {
    EXPECT_EQ(run.last().httpcode, 200);
    const std::string body = ReadAll(folder + "/secure.bin?size=70000");
    EXPECT_EQ(body.size(), 70000u);
    EXPECT_TRUE(body == CurlPeer(url, scratch.path()).body) << "bytes differ from curl's download";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fetchatest
