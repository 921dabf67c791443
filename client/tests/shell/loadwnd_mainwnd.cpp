// The loading window driven by the real main window: the start-up gate
// through TestFinish, the page's diagnosis, the component re-check and the
// main window's end while a pass runs. The package manager and the
// installers are the detection tests' stand-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "DetectionRig.h"
#include "LoadingWndRig.h"
#include "MainWindowRig.h"
#include "PageScript.h"
#include "TestHttpServer.h"

namespace {

size_t Count(const std::string& strText, const std::string& strPart) {
  size_t n = 0;
  for (size_t at = strText.find(strPart); at != std::string::npos; at = strText.find(strPart, at + 1)) ++n;
  return n;
}

class LoadingWndMainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pRig = new MainWindowRig();
    ASSERT_TRUE(s_pRig->ok());
  }
  static void TearDownTestSuite() { delete s_pRig; }

  void SetUp() override {
    // The detection rig moved into its own program folder; the client's is
    // the main window rig's.
    ASSERT_EQ(chdir(s_pRig->folder().c_str()), 0);
    ASSERT_TRUE(m_site.server->ok());
    m_rig.InstallDpkg();
    m_rig.InstallInstallers("tool", "1.0");
  }

  // The rig's bank list, with the companion package "tool" when asked.
  void WriteBankList(bool bWithTool) {
    std::string strSetups;
    if (bWithTool)
      strSetups = "<Setups><Setup><AppKeyId>tool</AppKeyId><SetupDesc>工具</SetupDesc><SetupDescEN>Tool</SetupDescEN>"
                  "<SetupVersion>1.0</SetupVersion><DownloadUrl>" + m_site.server->Url("/files/tool_1.0_all.deb") +
                  "</DownloadUrl><Digest>" + m_site.strDigest +
                  "</Digest><VerCompareRule>1</VerCompareRule></Setup></Setups>";
    const std::string strBankList =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID>"
        "<BankName>Marovia</BankName><Urls><Url><SiteId>MainSite</SiteId><SiteName>m"
        "</SiteName><SiteUrl>" + s_pRig->site() + "</SiteUrl></Url></Urls>" + strSetups + "</BankList>";
    testsupport::WriteAll(s_pRig->folder() + "/ebankconf05.xml",
                          testsupport::OpensslSm4Encrypt(strBankList, HARBROW_TEST_FILE_KEY));
  }
  // A package check that takes nSeconds and finds nothing installed.
  void SlowPackageManager(int nSeconds) { m_rig.Install("dpkg", "sleep " + std::to_string(nSeconds) + "\nexit 1\n"); }

  void SysDiagStart(WebKitWebView* pView) {
    EXPECT_EQ(RunPageScript(pView, "zelq.vomu_cef_sysdiagstart(); return 'sent';"), "sent");
  }
  static bool Spin(const std::function<bool()>& done, int nSeconds = 20) {
    return testdesktop::SpinMainContext(done, nSeconds);
  }

  static MainWindowRig* s_pRig;
  envtest::DetectionRig m_rig;
  loadwndtest::PackageSite m_site{"tool_1.0_all.deb"};
};

MainWindowRig* LoadingWndMainTest::s_pRig = nullptr;

// A failing package at start: the gate's 1 starts a repair pass in the same
// window, whose clean end closes it and opens the browser.
TEST_F(LoadingWndMainTest, GateRepairsThenOpensTheBrowser) {
  WriteBankList(true);
  std::unique_ptr<CContextWnd> pWnd = s_pRig->OpenWindow();
  ASSERT_NE(pWnd->m_pHandler->GetBrowserFromId(1), nullptr);
  CLoadingWnd* pLoading = pWnd->m_pLoadingWnd;
  EXPECT_EQ(pLoading->m_pLoadingWindow, nullptr);
  EXPECT_EQ(pLoading->m_cdc.m_pBank, &pLoading->m_cdc.m_Bank);
  const std::string strLog = m_rig.FlowLog();
  EXPECT_NE(strLog.find("检测完成:total:2,failed:1"), std::string::npos) << strLog;
  EXPECT_EQ(Count(strLog, "++++++++++开始修复++++++++++"), 1u);
  EXPECT_NE(strLog.find("修复完成:total:2,failed:0"), std::string::npos) << strLog;
  EXPECT_EQ(m_rig.ReceivedFiles().size(), 1u);
}

// The page's diagnosis opens the window on the diagnosis page without a
// gate call; a second one while it is open, or while a closed window's pass
// still runs, does nothing more than say so.
TEST_F(LoadingWndMainTest, PageDiagnosisOpensOneWindow) {
  WriteBankList(true);
  m_rig.SetInstalled("tool", "1.0");
  std::unique_ptr<CContextWnd> pWnd = s_pRig->OpenWindow();
  WebKitWebView* pView = pWnd->m_pHandler->GetBrowserFromId(1);
  ASSERT_NE(pView, nullptr);
  CLoadingWnd* pLoading = pWnd->m_pLoadingWnd;
  const int nBrowsers = pWnd->m_pHandler->GetBrowserCount();

  SysDiagStart(pView);
  ASSERT_TRUE(Spin([&] { return pLoading->m_pLoadingWindow != nullptr; }));
  EXPECT_EQ(pLoading->m_pCallBackTestFinish, nullptr);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(pLoading->m_pTabNoteBook)), 1);
  ASSERT_TRUE(Spin([&] {
    return std::string(gtk_label_get_text(GTK_LABEL(pLoading->m_pLabelcontext))) == "检测结束，一切正常!";
  }));
  SysDiagStart(pView);
  EXPECT_TRUE(Spin([&] { return Count(m_rig.FlowLog(), "检测修复窗口已存在") == 1; }));
  EXPECT_EQ(pWnd->m_pHandler->GetBrowserCount(), nBrowsers);

  // A slow check: close the window while its pass runs, then ask again.
  gtk_button_clicked(GTK_BUTTON(pLoading->m_pButtonClose));
  SlowPackageManager(3);
  SysDiagStart(pView);
  ASSERT_TRUE(Spin([&] { return pLoading->IsPassRunning(); }));
  const unsigned nPass = pLoading->LastPassNumber();
  gtk_button_clicked(GTK_BUTTON(pLoading->m_pButtonClose));
  EXPECT_EQ(pLoading->m_pLoadingWindow, nullptr);
  SysDiagStart(pView);
  EXPECT_TRUE(Spin([&] { return Count(m_rig.FlowLog(), "检测修复窗口已存在") == 2; }));
  EXPECT_EQ(pLoading->m_pLoadingWindow, nullptr);
  EXPECT_EQ(pLoading->LastPassNumber(), nPass);
  EXPECT_TRUE(Spin([&] { return !pLoading->IsPassRunning(); }));
  Spin([] { return false; }, 1);
  EXPECT_EQ(pLoading->m_pLoadingWindow, nullptr);
  EXPECT_EQ(pWnd->m_pHandler->GetBrowserCount(), nBrowsers);
}

// The re-check reads the bank list anew: a failing package there brings
// the update message once, a clean list none.
TEST_F(LoadingWndMainTest, ComponentRecheckUsesTheReloadedBankList) {
  WriteBankList(false);
  std::unique_ptr<CContextWnd> pWnd = s_pRig->OpenWindow();
  ASSERT_NE(pWnd->m_pHandler->GetBrowserFromId(1), nullptr);
  for (bool bFailing : {true, false}) {
    SCOPED_TRACE(bFailing ? "failing package" : "clean");
    WriteBankList(bFailing);
    static int s_nAnswered;
    s_nAnswered = 0;
    const guint nAnswerer = g_timeout_add(
        50,
        [](gpointer) -> gboolean {
          GList* pList = gtk_window_list_toplevels();
          for (GList* it = pList; it != nullptr; it = it->next)
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
              ++s_nAnswered;
              gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
            }
          g_list_free(pList);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    const size_t nLogStart = m_rig.FlowLog().size();
    std::atomic<bool> bDone{false};
    std::thread worker([&] {
      CContextWnd::CheckEBankComponentStateThread(pWnd.get());
      bDone = true;
    });
    EXPECT_TRUE(Spin([&] { return bDone.load(); }, 30));
    worker.join();
    Spin([] { return false; }, 1);
    g_source_remove(nAnswerer);
    const std::string strLog = m_rig.FlowLog().substr(nLogStart);
    EXPECT_EQ(Count(strLog, "CheckEBankComponentStateThread 线程启动"), 1u);
    EXPECT_EQ(Count(strLog, "检测到网银组件更新"), bFailing ? 1u : 0u) << strLog;
    EXPECT_EQ(s_nAnswered, bFailing ? 1 : 0);
    EXPECT_EQ(pWnd->m_pBank->m_vectorSetup.size(), bFailing ? 1u : 0u);
    EXPECT_EQ(pWnd->m_pLoadingWnd->m_pCallBackTestFinish, nullptr);
    // No item was repaired: the re-check only scans.
    EXPECT_EQ(m_rig.ReceivedFiles().size(), 0u);
  }
}

// The main window ends while the page's diagnosis runs: a worker that ends
// within the bound is waited for, a longer one is left with its object.
TEST_F(LoadingWndMainTest, MainWindowEndsWhileAPassRuns) {
  for (int nSeconds : {1, 8}) {
    SCOPED_TRACE(nSeconds);
    WriteBankList(true);
    m_rig.InstallDpkg();
    m_rig.SetInstalled("tool", "1.0");
    std::unique_ptr<CContextWnd> pWnd = s_pRig->OpenWindow();
    WebKitWebView* pView = pWnd->m_pHandler->GetBrowserFromId(1);
    ASSERT_NE(pView, nullptr);
    CLoadingWnd* pLoading = pWnd->m_pLoadingWnd;
    SlowPackageManager(nSeconds);
    SysDiagStart(pView);
    ASSERT_TRUE(Spin([&] { return pLoading->IsPassRunning() && pLoading->m_pLoadingWindow != nullptr; }));
    const auto start = std::chrono::steady_clock::now();
    pWnd.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(CContextWnd::kLoadingWndStopMs + 1500));
    Spin([] { return false; }, 1);
  }
}

}  // namespace
