// The main window's key watch against keys plugged into umockdev's testbed
// and the test SKF library: what the page's UsbKeyCertStatus and
// LoginUserTypeSelect receive, the SSL-type table's key rows (read with the
// sqlite3 program) and the ends of the key threads. The driver package is
// answered by a stand-in dpkg; its download by a local server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "CertFactory.h"
#include "DetectionRig.h"
#include "DetailedLog.h"
#include "KeyWatch.h"
#include "KeyBankList.h"
#include "MainWindowRig.h"
#include "PluggedKeys.h"
#include "TestHttpServer.h"
#include "TestSupport.h"

namespace {

// Records each call: "L<type>" and "U<state>"; the last key text parsed.
const char kStartPage[] =
    "<!DOCTYPE html><html><head><title>t</title><script>"
    "window.calls = [];"
    "function LoginUserTypeSelect(t) { calls.push('L' + t); }"
    "function UsbKeyCertStatus(j) { window.last = JSON.parse(j); calls.push('U' + last.UkeyState); }"
    "window.addEventListener('load', function () { zelq.vomu_cef_loadend(); });"
    "</script></head><body>page</body></html>";

class KeyWatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pDetection = new envtest::DetectionRig();
    s_pDetection->InstallDpkg();
    s_pCerts = new testsupport::ScratchDir("keywatch-certs");
    tuvktest::TestHttpServer::Options options;
    options.logFile = s_pCerts->file("server.log");
    s_pServer = new tuvktest::TestHttpServer(options);
    s_pKeys = new PluggedKeys(s_pCerts->path());
    s_pRig = new MainWindowRig(
        keytest::KeyModelsXml(SKF_DOUBLE_PATH, s_pServer->Url("/files/tuvk-driver_1.0.deb")) + keytest::KeySitesXml(),
        kStartPage);
  }
  static void TearDownTestSuite() {
    delete s_pRig;
    delete s_pKeys;
    delete s_pCerts;
    delete s_pServer;
    delete s_pDetection;
  }

  void SetUp() override {
    ASSERT_TRUE(s_pKeys->InMockEnvironment()) << "run under testing/key/umockdev-run.sh";
    ASSERT_TRUE(s_pRig->ok());
    ASSERT_TRUE(s_pServer->ok());
    s_pDetection->SetInstalled(keytest::kDriverPackage, keytest::kDriverVersion);
    unlink("config.ini");
  }
  void TearDown() override {
    m_pWnd.reset();
    s_pKeys->SetDelayMs(0);
  }

  void Open() {
    m_pWnd = s_pRig->OpenWindow();
    m_pView = m_pWnd->m_pHandler->GetBrowserFromId(1);
    ASSERT_NE(m_pView, nullptr);
  }

  std::string Page(const std::string& strExpression) {
    return RunPageScript(m_pView, "return String(" + strExpression + ");");
  }
  // Waits until the page's calls are strCalls; true when they are.
  bool CallsBecome(const std::string& strCalls, int nSeconds = 20) {
    std::string strSeen;
    const bool bSeen = testdesktop::SpinMainContext(
        [&] {
          strSeen = Page("calls.join(',')");
          return strSeen == strCalls;
        },
        nSeconds);
    EXPECT_TRUE(bSeen) << "calls: " << strSeen << ", expected: " << strCalls;
    return bSeen;
  }

  static std::string Cert(const std::string& strName, long nToDays, const std::string& strSubject = "") {
    CertSpec spec;
    spec.notBefore = DaysFromNow(-1);
    spec.notAfter = DaysFromNow(nToDays);
    if (!strSubject.empty()) spec.subject = strSubject;
    return MakeCert(s_pCerts->path(), strName, spec);
  }

  static std::string SslRows() {
    std::string strOut;
    testsupport::RunProgram({"sqlite3", s_pRig->folder() + "/ssltype.db",
                             "select domainport, ssl, store, attribute from ssl_type order by domainport"},
                            "", &strOut, 30);
    return strOut;
  }

  static envtest::DetectionRig* s_pDetection;
  static tuvktest::TestHttpServer* s_pServer;
  static testsupport::ScratchDir* s_pCerts;
  static PluggedKeys* s_pKeys;
  static MainWindowRig* s_pRig;
  std::unique_ptr<CContextWnd> m_pWnd;
  WebKitWebView* m_pView = nullptr;
};

envtest::DetectionRig* KeyWatchTest::s_pDetection = nullptr;
tuvktest::TestHttpServer* KeyWatchTest::s_pServer = nullptr;
testsupport::ScratchDir* KeyWatchTest::s_pCerts = nullptr;
PluggedKeys* KeyWatchTest::s_pKeys = nullptr;
MainWindowRig* KeyWatchTest::s_pRig = nullptr;

// The first page load gets the user type and then the state; closing the
// window ends the device thread waiting for plug events.
TEST_F(KeyWatchTest, PageLoadWithoutKey) {
  struct Case {
    const char* pszConfig;
    const char* pszCalls;
  } cases[] = {{"[UserType]\ntype=2\n", "L2,U4"}, {nullptr, "L-1,U4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszCalls);
    unlink("config.ini");
    if (c.pszConfig != nullptr) testsupport::WriteAll("config.ini", c.pszConfig);
    const size_t nLogStart = s_pRig->FlowLog().size();
    Open();
    CallsBecome(c.pszCalls);
    m_pWnd.reset();
    const std::string strLog = s_pRig->FlowLog().substr(nLogStart);
    EXPECT_NE(strLog.find("Devthread 线程退出"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("------Checkaboutkey线程结束-----"), std::string::npos);
  }
}

// The push thread reports the state it pushes ("UKEY状态") only when there
// is a page to push it to; without browser 1 it says that instead.
TEST_F(KeyWatchTest, PushWithoutBrowserOneSaysSo) {
  const size_t nLogStart = s_pRig->FlowLog().size();
  {
    CKeyWatch watch(nullptr, CBank(), s_pRig->folder());
    watch.StartCommitUKeyCertStateThread(LOG_ERROR);
    EXPECT_TRUE(testdesktop::SpinMainContext(
        [&] { return s_pRig->FlowLog().find("GetBrowserFromId Failed:1", nLogStart) != std::string::npos; }, 20));
    EXPECT_TRUE(watch.WaitThreadsEnd(10));
  }
  EXPECT_EQ(s_pRig->FlowLog().find("UKEY状态", nLogStart), std::string::npos) << s_pRig->FlowLog().substr(nLogStart);

  // With the page there, the first load's push reports it.
  Open();
  ASSERT_TRUE(CallsBecome("L-1,U4"));
  EXPECT_TRUE(testdesktop::SpinMainContext(
      [&] { return s_pRig->FlowLog().find("UKEY状态: {", nLogStart) != std::string::npos; }, 10));
}

TEST_F(KeyWatchTest, PlugsAndPullsReachThePage) {
  Open();
  ASSERT_TRUE(CallsBecome("L-1,U4"));
  EXPECT_EQ(Page("JSON.parse(zelq.vomu_cef_getvalidkey_ex('2592000', '1')).UkeyState"), "4");
  const std::string strValid = Cert("valid", 365);

  s_pKeys->Plug("002", "1677", "7007", strValid);
  ASSERT_TRUE(CallsBecome("L-1,U4,U0"));
  EXPECT_EQ(Page("last.Product"), "MRVKey");
  EXPECT_EQ(Page("last.CertInfoList[0].CertCn"), "Test User");
  // The renderer answers the page's own question through the same keys.
  EXPECT_EQ(Page("JSON.parse(zelq.vomu_cef_getvalidkey_ex('2592000', '1')).CertInfoList[0].CertCn"), "Test User");
  // The rows of SSL kind 1 name the key's SKF library and sign type.
  EXPECT_EQ(SslRows(), "gm.example.cn:443|1|" SKF_DOUBLE_PATH "|3\nrsa.example.cn:443|2|MY|0\n");

  // A question the renderer refuses leaves the record: the next page load
  // still gets the key's state.
  EXPECT_EQ(Page("JSON.parse(zelq.vomu_cef_getvalidkey_ex('2592000', '3')).UkeyState"), "-1");
  Page("zelq.vomu_cef_loadend()");
  ASSERT_TRUE(CallsBecome("L-1,U4,U0,L-1,U0"));

  s_pKeys->Plug("003", "1677", "7007", strValid);
  ASSERT_TRUE(CallsBecome("L-1,U4,U0,L-1,U0,U5"));
  // One of two goes: a key check and the push, for the key that stays.
  s_pKeys->Pull("002");
  ASSERT_TRUE(CallsBecome("L-1,U4,U0,L-1,U0,U5,U0"));
  EXPECT_EQ(Page("last.Product"), "MRVKey");
  s_pKeys->Pull("003");
  ASSERT_TRUE(CallsBecome("L-1,U4,U0,L-1,U0,U5,U0,U4", 5));
  EXPECT_EQ(Page("last.Product"), "");
}

// A subject with the characters that the script string must escape.
TEST_F(KeyWatchTest, CertificateTextsReachThePageUnchanged) {
  Open();
  ASSERT_TRUE(CallsBecome("L-1,U4"));
  s_pKeys->Plug("002", "1677", "7007", Cert("quoted", 365, "/O=Marovia Test/CN=O'Brien \"Q\" back\\\\slash"));
  ASSERT_TRUE(CallsBecome("L-1,U4,U0"));
  EXPECT_EQ(Page("last.CertInfoList[0].CertCn"), "O'Brien \"Q\" back\\slash");
  s_pKeys->Pull("002");
  ASSERT_TRUE(CallsBecome("L-1,U4,U0,U4"));
}

// The driver package is missing and its download answers 404: state 7, and
// the SKF library is never loaded.
TEST_F(KeyWatchTest, DriverThatCannotBeRepaired) {
  Open();
  ASSERT_TRUE(CallsBecome("L-1,U4"));
  s_pDetection->SetAbsent(keytest::kDriverPackage);
  s_pKeys->Plug("002", "1677", "7007", Cert("valid7", 365));
  ASSERT_TRUE(CallsBecome("L-1,U4,U7"));
  EXPECT_EQ(s_pKeys->Loads(), 0);
  EXPECT_GE(s_pServer->CountLog("REQUEST GET /files/tuvk-driver_1.0.deb"), 1);
  s_pKeys->Pull("002");
  ASSERT_TRUE(CallsBecome("L-1,U4,U7,U4"));
}

// A page load during a slow key check waits for it and carries its result;
// a window closed during one goes without waiting for it to the end.
TEST_F(KeyWatchTest, SlowKeyCheck) {
  s_pKeys->Plug("002", "1677", "7007", Cert("expired", -1));
  s_pKeys->SetDelayMs(3000);
  Open();
  ASSERT_TRUE(CallsBecome("L-1,U2", 30));
  m_pWnd.reset();

  s_pKeys->SetDelayMs(9000);
  const size_t nLogStart = s_pRig->FlowLog().size();
  Open();
  const auto start = std::chrono::steady_clock::now();
  m_pWnd.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  // The check goes on after the window and ends by itself.
  EXPECT_TRUE(testdesktop::SpinMainContext(
      [&] { return s_pRig->FlowLog().find("------Checkaboutkey线程结束-----", nLogStart) != std::string::npos; },
      20));
  s_pKeys->Pull("002");
}

}  // namespace
