// The loading and diagnosis window as the start-up gate, on a private
// display with the real detection engine: the package manager and the
// installers are the detection tests' stand-ins, repairs download from the
// local server. The owner double answers the gate as the main window does
// (1: rebuild the items and start a repair pass).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DetectionRig.h"
#include "GtkDisplayTest.h"
#include "LoadingWnd.h"
#include "LoadingWndRig.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "Wait.h"

namespace {

using loadwndtest::LabelText;
using loadwndtest::OwnerDouble;

class LoadingWndGateTest : public GtkDisplayTest {
 protected:
  void SetUp() override {
    GtkDisplayTest::SetUp();
    ASSERT_TRUE(m_site.server->ok());
  }

  // The companion package "tool" 1.0, from strPath of the server.
  CSetup Tool(const std::string& strPath = "/files/tool_1.0_all.deb", const std::string& strDigest = "") {
    CSetup setup;
    setup.m_strAppId = "tool";
    setup.m_strDesc = "工具";
    setup.m_strDescEN = "Tool";
    setup.m_strLastVersion = "1.0";
    setup.m_strVerCompareRule = "1";
    setup.m_strDownloadURL = m_site.server->Url(strPath);
    setup.m_strDigest = strDigest.empty() ? m_site.strDigest : strDigest;
    return setup;
  }

  loadwndtest::PackageSite m_site{"tool_1.0_all.deb"};
};

TEST_F(LoadingWndGateTest, StartScanOpensTheGateOrRepairsFirst) {
  struct Case {
    const char* pszName;
    bool bWithTool;
    const char* pszInstalled;  // nullptr: not installed
    bool bWrongDigest;
    std::vector<int> codes;
    bool bWindowLeft;
    int nRequests;
  } cases[] = {
      {"clean", true, "1.0", false, {0}, false, 0},
      {"only the system item", false, nullptr, false, {0}, false, 0},
      {"repaired", true, nullptr, false, {1, 0}, false, 1},
      {"repair fails", true, "0.9", true, {1}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    envtest::DetectionRig rig;
    rig.InstallDpkg();
    rig.InstallInstallers("tool", "1.0");
    if (c.pszInstalled != nullptr) rig.SetInstalled("tool", c.pszInstalled);
    CBank bank;
    if (c.bWithTool)
      bank.m_vectorSetup = {Tool("/files/tool_1.0_all.deb", c.bWrongDigest ? std::string(64, '0') : "")};
    const int nRequestsBefore = m_site.server->CountLog("REQUEST GET");

    OwnerDouble owner;
    CLoadingWnd wnd(nullptr);
    owner.OpenGate(wnd, bank);
    ASSERT_TRUE(owner.SettleCodes(c.codes.size()));
    EXPECT_EQ(owner.codes, c.codes);
    EXPECT_EQ(wnd.m_pLoadingWindow != nullptr, c.bWindowLeft);
    EXPECT_EQ(m_site.server->CountLog("REQUEST GET") - nRequestsBefore, c.nRequests);
    // The diagnosis page shows only when a repair leaves failures.
    EXPECT_EQ(owner.bDiagnosisShown, c.bWindowLeft);
    // On this system the operating system is at most a warning.
    EXPECT_NE(wnd.m_cdc.m_itemList[0].m_nTestResult, 0);
    if (!c.bWindowLeft) continue;

    EXPECT_EQ(wnd.GetLoadingWndTabType(), TAB_SYSDIAG);
    EXPECT_EQ(LabelText(wnd.m_pLabelcontext), "修复结束，有1项目需要修复!");
    EXPECT_EQ(loadwndtest::LabelColour(wnd.m_pLabelcontext), "rgb(255,0,0)");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(wnd.m_pButtonClose)), "忽略");
    gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonClose));
    EXPECT_EQ(owner.codes, std::vector<int>({1, 2}));
    EXPECT_EQ(wnd.m_pLoadingWindow, nullptr);
    EXPECT_EQ(wnd.GetLoadingWndTabType(), TAB_LOADING);
    testdesktop::SpinMainContext([] { return false; }, 1);
    EXPECT_EQ(owner.codes, std::vector<int>({1, 2}));
  }
}

// Closing while the repair downloads from an endless route: the download
// stops (it could not end otherwise), the owner hears 2 once and the
// stopped pass's reports change nothing.
TEST_F(LoadingWndGateTest, CloseDuringARepairDownloadStopsIt) {
  envtest::DetectionRig rig;
  rig.InstallDpkg();
  rig.InstallInstallers("tool", "1.0");
  CBank bank;
  bank.m_vectorSetup = {Tool("/slow/tool_1.0_all.deb?rate=4000")};
  OwnerDouble owner;
  CLoadingWnd wnd(nullptr);
  owner.OpenGate(wnd, bank);
  ASSERT_TRUE(testdesktop::SpinMainContext(
      [&] { return wnd.m_pProgressDownload != nullptr && gtk_widget_get_visible(wnd.m_pProgressDownload); }, 30));
  EXPECT_EQ(owner.codes, std::vector<int>({1}));
  EXPECT_TRUE(wnd.IsPassRunning());

  const auto start = std::chrono::steady_clock::now();
  gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonClose));
  EXPECT_EQ(owner.codes, std::vector<int>({1, 2}));
  EXPECT_EQ(wnd.m_pLoadingWindow, nullptr);
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return !wnd.IsPassRunning(); }, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  testdesktop::SpinMainContext([] { return false; }, 1);
  EXPECT_EQ(owner.codes, std::vector<int>({1, 2}));
  EXPECT_EQ(wnd.m_pLoadingWindow, nullptr);
  EXPECT_EQ(wnd.m_cdc.m_itemList[1].m_strTestItemResult, "修复失败，文件下载失败！");
  EXPECT_NE(rig.FlowLog().find("终止当前下载内容"), std::string::npos);
  // The pass stopped after its current item and still ended.
  EXPECT_NE(rig.FlowLog().find("修复完成:total:2,failed:1"), std::string::npos) << rig.FlowLog();
}

int FailToStart(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// A worker that cannot start leaves the window on the diagnosis page, whose
// close button opens the gate.
TEST_F(LoadingWndGateTest, FailedWorkerStartEndsOnTheDiagnosisPage) {
  envtest::DetectionRig rig;
  rig.InstallDpkg();
  CLoadingWnd::s_pfnCreateThread = FailToStart;
  OwnerDouble owner;
  CLoadingWnd wnd(nullptr);
  owner.OpenGate(wnd, CBank());
  CLoadingWnd::s_pfnCreateThread = pthread_create;
  EXPECT_FALSE(wnd.IsPassRunning());
  EXPECT_TRUE(owner.codes.empty());
  EXPECT_EQ(wnd.GetLoadingWndTabType(), TAB_SYSDIAG);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(wnd.m_pTabNoteBook)), 1);
  EXPECT_EQ(LabelText(wnd.m_pLabelcontext), "检测修复线程启动失败，请稍后重试!");
  EXPECT_EQ(loadwndtest::LabelColour(wnd.m_pLabelcontext), "rgb(255,0,0)");
  EXPECT_NE(rig.FlowLog().find("Failed to create thread ContextScanThread."), std::string::npos);
  gtk_button_clicked(GTK_BUTTON(wnd.m_pButtonClose));
  EXPECT_EQ(owner.codes, std::vector<int>({2}));
  EXPECT_EQ(wnd.m_pLoadingWindow, nullptr);
}

}  // namespace
