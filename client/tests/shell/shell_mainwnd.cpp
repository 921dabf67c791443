// The main window built in-process on a real display: resources by screen
// resolution, the start-up gate opening the browser, and the layout rule
// that keeps the view inside the border and below the title bar.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "BrowserEngine.h"
#include "ContextWnd.h"
#include "DeviceManager.h"
#include "SimpleApp.h"
#include "SimpleHandler.h"
#include "TestSupport.h"
#include "Wait.h"
#include "XSession.h"

using testdesktop::XSession;

namespace {

// Tests that share one X session, one scratch folder and one initialised browser engine, all made
// once for the suite. The folder holds a start page and an encrypted bank list pointing to it, and
// each test builds its own CContextWnd from that list, so what a test changes in the folder or on
// the screen stays for the next one unless it is put back.
class MainWindowTest : public ::testing::Test {
 protected:
  // The order matters: the display must exist before GTK is initialised, and the chdir must come
  // before the writes, whose relative names then land in the scratch folder. A failed ASSERT
  // returns from here and skips the remaining steps.
  static void SetUpTestSuite() {
    s_pX = new XSession(false);
    ASSERT_TRUE(s_pX->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    s_pFolder = new testsupport::ScratchDir("harbrow-mainwnd");
    const std::string strFolder = s_pFolder->path();
    ASSERT_EQ(chdir(strFolder.c_str()), 0);
    testsupport::WriteAll("start.html", "<html><head><title>t</title></head><body></body></html>");
    s_strSite = "file://" + strFolder + "/start.html";
    // The tests find these values again in the window: BankName begins its title, and SiteUrl
    // becomes m_strCurPath.
    const std::string strBankList =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID>"
        "<BankName>Marovia</BankName><Urls><Url><SiteId>MainSite</SiteId><SiteName>m"
        "</SiteName><SiteUrl>" +
        s_strSite + "</SiteUrl></Url></Urls></BankList>";
    const std::string strCipher =
        testsupport::OpensslSm4Encrypt(strBankList, HARBROW_TEST_FILE_KEY);
    ASSERT_FALSE(strCipher.empty());
    testsupport::WriteAll("ebankconf05.xml", strCipher);
    BrowserEngineSettings settings;
    settings.strProgramFolder = strFolder;
    settings.strCachePath = strFolder + "/cache";
    settings.strUserAgent = DefaultUserAgent();
    // Static, because the engine is given its address and it must still exist after this function
    // returns.
    static SimpleApp app;
    ASSERT_TRUE(BrowserEngineInitialize(settings, &app));
  }
  // If set-up stopped early, a pointer may still be null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete s_pX;
    delete s_pFolder;
  }

  static XSession* s_pX;
  static testsupport::ScratchDir* s_pFolder;
  static std::string s_strSite;
};

XSession* MainWindowTest::s_pX = nullptr;
testsupport::ScratchDir* MainWindowTest::s_pFolder = nullptr;
std::string MainWindowTest::s_strSite;

// Caption height and border width change in a step between 120 and 121 DPI, while the default
// window size grows steadily with DPI / 96. At 121 DPI, 1000 * 121 / 96 = 1260.4 and 600 * 121 /
// 96 = 756.25, expected as 1260 and 756.
TEST_F(MainWindowTest, ResolutionChoosesFilesTitleHeightAndBorder) {
  struct {
    double dDpi;
    int nCaption, nBorder, nTitleRequest, nDefaultW, nDefaultH;
  } cases[] = {
      {96, 40, 4, 40, 1000, 600},
      {120, 40, 4, 40, 1250, 750},
      {121, 60, 6, 60, 1260, 756},
      {144, 60, 6, 60, 1500, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dDpi);
    // Set before the window is built, since the values checked below are read straight after
    // construction, without running the main loop.
    gdk_screen_set_resolution(gdk_screen_get_default(), c.dDpi);
    auto pWnd = std::make_unique<CContextWnd>();
    ASSERT_TRUE(pWnd->m_bInitOk);
    EXPECT_EQ(pWnd->m_ncaptionHeight, c.nCaption);
    EXPECT_EQ(pWnd->m_nborderWidth, c.nBorder);
    EXPECT_DOUBLE_EQ(pWnd->m_dfScale, c.dDpi / 96.0);
    int w = 0, h = 0;
    GtkWidget* pTitle = GTK_WIDGET(gtk_builder_get_object(pWnd->m_pbuilder, "MainWnd_title"));
    ASSERT_NE(pTitle, nullptr);
    gtk_widget_get_size_request(pTitle, &w, &h);
    EXPECT_EQ(h, c.nTitleRequest);
    gtk_widget_get_size_request(pWnd->m_pBox1, &w, &h);
    EXPECT_EQ(w, c.nBorder);
    gtk_window_get_default_size(GTK_WINDOW(pWnd->window), &w, &h);
    EXPECT_EQ(w, c.nDefaultW);
    EXPECT_EQ(h, c.nDefaultH);
    EXPECT_EQ(pWnd->m_strCurPath, s_strSite);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(pWnd->window)), "Marovia网银客户端");
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(pWnd->window)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pWnd->m_pBankNameLab)), "网银客户端");
    EXPECT_FALSE(gtk_widget_get_visible(pWnd->m_pRestoreBtn));
  }
  // The resolution belongs to the screen, not to the window, so it outlives this test. A failed
  // ASSERT above skips this line, which is why the other tests set 96 themselves.
  gdk_screen_set_resolution(gdk_screen_get_default(), 96);
}

TEST_F(MainWindowTest, GateOpensTheBrowserAndTheLayoutFollowsTheTitleBarSwitch) {
  gdk_screen_set_resolution(gdk_screen_get_default(), 96);
  auto pWnd = std::make_unique<CContextWnd>();
  ASSERT_TRUE(pWnd->m_bInitOk);
  // The check reports from the main loop, never inside the constructor.
  EXPECT_FALSE(gtk_widget_get_visible(pWnd->window));
  EXPECT_EQ(pWnd->m_pHandler->GetBrowserCount(), 0);
  CContextWnd::TestFinish(pWnd.get(), 3);  // not a gate answer
  // The browser appears only once the main loop runs, so the test spins it until the count reaches
  // one.
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return pWnd->m_pHandler->GetBrowserCount() == 1; }, 20));
  EXPECT_TRUE(gtk_widget_get_visible(pWnd->window));
  WebKitWebView* pView = pWnd->m_pHandler->GetBrowserFromId(1);
  ASSERT_NE(pView, nullptr);
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(pView)), pWnd->m_pBox5);

  // This size is the basis of the expected rectangles below. With the title bar, the view starts
  // at x = 4 (border) and y = 4 + 40 = 44 (border and caption), and is 1000 - 2 * 4 = 992 wide and
  // 600 - 44 - 4 = 552 high. Without it, the view fills the window. The third case repeats the
  // first to show that switching back restores the layout.
  gtk_window_resize(GTK_WINDOW(pWnd->window), 1000, 600);
  struct {
    bool bCaption;
    int x, y, w, h;
  } cases[] = {{true, 4, 44, 992, 552}, {false, 0, 0, 1000, 600}, {true, 4, 44, 992, 552}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bCaption);
    pWnd->m_bCaption = c.bCaption;
    // Setting m_bCaption is only half of the switch; this call follows it to bring the widgets in
    // line.
    pWnd->updateButtonVisibility();
    // Filled by the lambda on each poll, so a failure message prints the last rectangle seen. GTK
    // allocates sizes from the main loop, hence the wait instead of a direct comparison.
    GtkAllocation a{};
    EXPECT_TRUE(testdesktop::SpinMainContext(
        [&] {
          gtk_widget_get_allocation(GTK_WIDGET(pView), &a);
          return a.x == c.x && a.y == c.y && a.width == c.w && a.height == c.h;
        },
        10))
        << a.x << "," << a.y << " " << a.width << "x" << a.height;
  }
}

// showWnd shows the hidden window with every child, also the restore button
// that the title bar keeps hidden.
TEST_F(MainWindowTest, ShowWndShowsTheHiddenWindowWithItsChildren) {
  gdk_screen_set_resolution(gdk_screen_get_default(), 96);
  auto pWnd = std::make_unique<CContextWnd>();
  ASSERT_FALSE(gtk_widget_get_visible(pWnd->window));
  ASSERT_FALSE(gtk_widget_get_visible(pWnd->m_pRestoreBtn));
  pWnd->showWnd();
  // Mapping is waited for in the main loop, whereas visibility is a flag that can be read
  // directly.
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return gtk_widget_get_mapped(pWnd->window); }, 10));
  EXPECT_TRUE(gtk_widget_get_visible(pWnd->m_pRestoreBtn));
  EXPECT_TRUE(gtk_widget_get_mapped(pWnd->m_pBOX_title));
}

}  // namespace

namespace {

// Start-up hands the plug watch a copy of the bank list, whose key models it
// counts.
TEST_F(MainWindowTest, StartUpPreparesThePlugWatch) {
  gdk_screen_set_resolution(gdk_screen_get_default(), 96);
  // The suite shares this file, so its encrypted content is kept here and written back once the
  // window is built.
  const std::string strSaved = testsupport::ReadAll("ebankconf05.xml");
  std::string strBankList =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID>"
      "<BankName>Marovia</BankName><Urls><Url><SiteId>MainSite</SiteId><SiteName>m</SiteName><SiteUrl>" +
      s_strSite +
      "</SiteUrl></Url></Urls><USBKeys>"
      "</USBKeys></BankList>";
  // Every USBKey entry carries the elements the bank list requires.
  for (const char* pszKey : {"7007|MRVKey", "700B|MRVDirect", "7009|MRVOther"}) {
    // The first four characters are the PID and the text after the bar is the product:
    // "7007|MRVKey" gives 7007 and MRVKey. A PID of another length would break the split.
    const std::string strKey = pszKey;
    const std::string strEntry =
        "<USBKey><PID>" + strKey.substr(0, 4) + "</PID><VID>1677</VID><Product>" + strKey.substr(5) +
        "</Product><AppKeyId>a</AppKeyId><USBKeyDesc>d</USBKeyDesc><USBKeyDescEN>d</USBKeyDescEN>"
        "<DriveVersion>1.0</DriveVersion><DownloadUrl>https://a.example/k.deb</DownloadUrl>"
        "<Digest>" + std::string(64, '1') + "</Digest></USBKey>";
    // Inserting before the closing tag keeps the entries in loop order, so 700B is the second one,
    // checked below at index 1.
    strBankList.insert(strBankList.find("</USBKeys>"), strEntry);
  }
  testsupport::WriteAll("ebankconf05.xml",
                        testsupport::OpensslSm4Encrypt(strBankList, HARBROW_TEST_FILE_KEY));
  // Capture starts before the constructor, because the line with the key count is expected to be
  // printed while the window is built.
  testing::internal::CaptureStdout();
  auto pWnd = std::make_unique<CContextWnd>();
  fflush(stdout);
  const std::string strOut = testing::internal::GetCapturedStdout();
  // Restored before the first ASSERT, so a failure below cannot leave the changed list to other
  // tests.
  testsupport::WriteAll("ebankconf05.xml", strSaved);
  ASSERT_TRUE(pWnd->m_bInitOk);
  EXPECT_NE(strOut.find("InitializeUKEYInfo:初始化成功：3\n"), std::string::npos) << strOut;
  ASSERT_NE(pWnd->m_pDevManager, nullptr);
  ASSERT_EQ(pWnd->m_pDevManager->m_vecUkeyInfo.size(), 3u);
  EXPECT_STREQ(pWnd->m_pDevManager->m_vecUkeyInfo[1].pszPID, "700B");
  // The manager holds its own copy.
  EXPECT_NE(&pWnd->m_pDevManager->m_Bank, pWnd->m_pBank);
  EXPECT_EQ(pWnd->m_pDevManager->m_Bank.m_vectorUSBkey.size(), 3u);
}

}  // namespace
