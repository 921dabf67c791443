// The handler's answer to an https resource refused for its certificate:
// the main frame is sent to that URL once, and only once; other failures
// bring no retry. A self-signed server of the test rig and a closed port.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "BrowserRig.h"
#include "SimpleHandler.h"
#include "TestHttpServer.h"

namespace {

class CertRetryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pRig = new BrowserRig();
    s_pPki = new testsupport::ScratchDir("harbrow-pki");
    ASSERT_TRUE(tuvktest::MakeTestPki(s_pPki->path()));
    tuvktest::TestHttpServer::Options options;
    options.tlsCert = s_pPki->path() + "/selfsigned.pem";
    options.tlsKey = s_pPki->path() + "/selfsigned.key";
    s_pTls = new tuvktest::TestHttpServer(options);
  }
  static void TearDownTestSuite() {
    delete s_pTls;
    delete s_pPki;
    delete s_pRig;
  }

  void SetUp() override {
    ASSERT_TRUE(s_pRig->ok());
    ASSERT_TRUE(s_pTls->ok());
    m_pHandler = std::make_unique<SimpleHandler>(true);
    m_pView = s_pRig->OpenMain(*m_pHandler, s_pRig->Page("blank.html", "<body>blank</body>"));
    g_signal_connect(m_pView, "load-changed", G_CALLBACK(+[](WebKitWebView* pView, WebKitLoadEvent event, gpointer p) {
                       if (event == WEBKIT_LOAD_STARTED)
                         static_cast<std::vector<std::string>*>(p)->push_back(webkit_web_view_get_uri(pView));
                     }),
                     &m_vecStarted);
  }
  void TearDown() override {
    s_pRig->CloseWindows();
    m_pHandler.reset();
  }

  // Loads a page showing the image; where no start of it is expected, waits
  // until the page has loaded, the image's failure included.
  void ShowImage(const std::string& strImage, int nStarts) {
    const std::string strPage = s_pRig->Page("image.html", "<body><img src=\"" + strImage + "\"></body>");
    webkit_web_view_load_uri(m_pView, strPage.c_str());
    if (nStarts == 0)
      BrowserRig::Spin([&] { return StartsOf(strPage) > 0 && !webkit_web_view_is_loading(m_pView); }, 20);
    AwaitStarts(strImage, nStarts);
  }
  // Waits until the main frame has started strUrl nStarts times in all, then
  // watches a little longer for a start too many. The start comes from the
  // web process (a script sets the location), so its time is not ours to set.
  void AwaitStarts(const std::string& strUrl, int nStarts) {
    if (nStarts > 0) BrowserRig::Spin([&] { return StartsOf(strUrl) >= nStarts; }, 20);
    BrowserRig::Spin([] { return false; }, 2);
  }
  int StartsOf(const std::string& strUrl) const {
    int n = 0;
    for (const std::string& strStarted : m_vecStarted) n += strStarted == strUrl ? 1 : 0;
    return n;
  }

  static BrowserRig* s_pRig;
  static testsupport::ScratchDir* s_pPki;
  static tuvktest::TestHttpServer* s_pTls;
  std::unique_ptr<SimpleHandler> m_pHandler;
  WebKitWebView* m_pView = nullptr;
  std::vector<std::string> m_vecStarted;
};

BrowserRig* CertRetryTest::s_pRig = nullptr;
testsupport::ScratchDir* CertRetryTest::s_pPki = nullptr;
tuvktest::TestHttpServer* CertRetryTest::s_pTls = nullptr;

TEST_F(CertRetryTest, AnImageWithAnUntrustedCertificateSendsTheMainFrameThereOnce) {
  const std::string strImage = s_pTls->Url("/fixed/logo.png?size=64&type=image/png");
  ShowImage(strImage, 1);
  EXPECT_EQ(StartsOf(strImage), 1);
  EXPECT_EQ(webkit_web_view_get_uri(m_pView), strImage);
  // Loading the page again is a new page: one more try, and again no loop.
  ShowImage(strImage, 2);
  EXPECT_EQ(StartsOf(strImage), 2);
}

TEST_F(CertRetryTest, OtherFailuresBringNoRetry) {
  // Nothing listens on port 1; a plain http image fails without TLS.
  const std::string strImage = "http://127.0.0.1:1/logo.png";
  ShowImage(strImage, 0);
  EXPECT_EQ(StartsOf(strImage), 0);
  EXPECT_NE(std::string(webkit_web_view_get_uri(m_pView)).find("image.html"), std::string::npos);
}

// The handler's own decision, for failures a page cannot easily produce.
TEST_F(CertRetryTest, OnlyHttpsCertificateErrorsAreRetried) {
  const std::string strHttps = s_pTls->Url("/fixed/direct.png");
  struct {
    std::string strUrl;
    std::vector<int> vecCodes;  // reported one after the other
    int nExpected;
  } cases[] = {
      {strHttps, {-207}, 0},
      {strHttps, {0}, 0},
      {"http://127.0.0.1:1/plain.png", {-202}, 0},
      // Reported twice before the page changed: one retry.
      {strHttps, {-201, -200}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strUrl + " " + std::to_string(c.vecCodes.front()));
    m_vecStarted.clear();
    for (const int nCode : c.vecCodes) m_pHandler->OnResourceLoadComplete(m_pView, c.strUrl, nCode);
    AwaitStarts(c.strUrl, c.nExpected);
    EXPECT_EQ(StartsOf(c.strUrl), c.nExpected);
  }
}

}  // namespace
