// The update controller on a real X display: its answers to each result
// code, the check against a local server in a scratch program folder with a
// stand-in dpkg, and the checking and progress windows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "CheckUpdateWnd.h"
#include "ModalDialogs.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "UpdateRig.h"
#include "UpdateWnd.h"
#include "Utility.h"
#include "Wait.h"
#include "GtkDisplayTest.h"

using testdesktop::SpinMainContext;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

using UpdateTest = GtkDisplayTest;

// --- answers to a result code -------------------------------------------

struct AnswerCase {
  const char* pszName;
  int nCode;
  bool bSilent;
  bool bForced;
  int nResponse;
  const char* pszDialog;  // the one dialog expected, or null for none
  bool bQuit;
  int nSetUp;
  int nResFile;
};

TEST_F(UpdateTest, AnswersEachResult) {
  const char* kFailed = "更新失败，请检查网络后重试!";
  const char* kLatest = "当前已是最新版本";
  const char* kNewAsk = "网银客户端发现新版本，是否选择更新？";
  const char* kNewMust = "网银客户端发现新版本,请更新后使用！";
  const char* kResAsk = "发现资源文件更新,是否更新。";
  const char* kResMust = "发现资源文件必须更新";
  const AnswerCase cases[] = {
      {"0 silent", 0, true, false, GTK_RESPONSE_OK, nullptr, false, 0, 0},
      {"0 shown", 0, false, false, GTK_RESPONSE_OK, kFailed, false, 0, 0},
      {"1 shown", 1, false, false, GTK_RESPONSE_OK, kFailed, false, 0, 0},
      {"1 forced", 1, false, true, GTK_RESPONSE_OK, kFailed, true, 0, 0},
      {"0 forced silent", 0, true, true, GTK_RESPONSE_OK, nullptr, true, 0, 0},
      {"8 silent", 8, true, false, GTK_RESPONSE_OK, nullptr, false, 0, 0},
      {"8 shown", 8, false, false, GTK_RESPONSE_OK, kLatest, false, 0, 0},
      {"8 forced", 8, false, true, GTK_RESPONSE_OK, kLatest, true, 0, 0},
      {"6 yes", 6, true, false, GTK_RESPONSE_YES, kNewAsk, false, 1, 0},
      {"6 no", 6, true, false, GTK_RESPONSE_NO, kNewAsk, false, 0, 0},
      {"6 forced yes", 6, false, true, GTK_RESPONSE_YES, kNewMust, false, 1, 0},
      {"6 forced no", 6, false, true, GTK_RESPONSE_NO, kNewMust, true, 0, 0},
      {"28 yes", 28, true, false, GTK_RESPONSE_YES, kResAsk, false, 0, 1},
      {"28 no", 28, true, false, GTK_RESPONSE_NO, kResAsk, false, 0, 0},
      {"28 forced no", 28, false, true, GTK_RESPONSE_NO, kResAsk, true, 0, 0},
      {"29 ok", 29, true, false, GTK_RESPONSE_OK, kResMust, false, 0, 1},
      {"29 closed", 29, true, false, GTK_RESPONSE_DELETE_EVENT, kResMust, true, 0, 0},
      {"29 forced closed", 29, false, true, GTK_RESPONSE_DELETE_EVENT, kResMust, true, 0, 0},
      {"32", 32, true, false, GTK_RESPONSE_OK, nullptr, false, 0, 0},
      {"32 forced", 32, false, true, GTK_RESPONSE_OK, nullptr, true, 0, 0},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    ParentWindow parent;
    RecordingUpdateWnd update;
    update.SetParentWnd(parent.m_pWindow);
    update.m_bSilent = c.bSilent;
    update.m_bUpdateFrist = c.bForced;
    DialogAnswerer answerer(c.nResponse);
    std::atomic<bool> bDone{false};
    struct Run {
      APP_UPDATE_PARAM* pParam;
      std::atomic<bool>* pDone;
    } run{new APP_UPDATE_PARAM{&update, new int(c.nCode)}, &bDone};
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Run*>(p);
          EXPECT_EQ(CUpdateWnd::OnAppUpdate(r->pParam), FALSE);
          *r->pDone = true;
          return G_SOURCE_REMOVE;
        },
        &run);
    ASSERT_TRUE(SpinMainContext([&] { return bDone.load(); }, 20));
    if (c.pszDialog == nullptr) {
      EXPECT_TRUE(answerer.m_vecTexts.empty());
    } else {
      ASSERT_EQ(answerer.m_vecTexts.size(), 1u);
      EXPECT_EQ(answerer.m_vecTexts[0], c.pszDialog);
      EXPECT_EQ(answerer.m_vecTitles[0], "提示");
    }
    EXPECT_EQ(parent.m_vecMessages,
              c.bQuit ? std::vector<std::string>{"vomu_quit_client"} : std::vector<std::string>{});
    EXPECT_EQ(update.m_nSetUp, c.nSetUp);
    EXPECT_EQ(update.m_nResFile, c.nResFile);
  }
}

// --- a signal's cancel -------------------------------------------------------

// Records each visible message dialog of this thread's main loop and ends
// the modal dialogs when the first one shows, as a signal's quit does
// (ExitSignals.cpp calls EndModalDialogs before anything else). A dialog
// that the end leaves open is answered OK 2 s later, as its user would.
class SignalAtFirstDialog {
 public:
  SignalAtFirstDialog() { m_nSource = g_timeout_add(50, Tick, this); }
  ~SignalAtFirstDialog() { g_source_remove(m_nSource); }
  SignalAtFirstDialog(const SignalAtFirstDialog&) = delete;
  SignalAtFirstDialog& operator=(const SignalAtFirstDialog&) = delete;
  std::vector<std::string> m_vecTexts;

 private:
  static gboolean Tick(gpointer pThis) {
    auto* self = static_cast<SignalAtFirstDialog*>(pThis);
    GList* pList = gtk_window_list_toplevels();
    GtkDialog* pShown = nullptr;
    for (GList* p = pList; p != nullptr; p = p->next) {
      if (!GTK_IS_MESSAGE_DIALOG(p->data) || !gtk_widget_get_visible(GTK_WIDGET(p->data))) continue;
      pShown = GTK_DIALOG(p->data);
      if (pShown == self->m_pSeen) continue;
      self->m_pSeen = pShown;
      self->m_nTicksOpen = 0;
      gchar* pszText = nullptr;
      g_object_get(pShown, "text", &pszText, nullptr);
      self->m_vecTexts.push_back(pszText ? pszText : "");
      g_free(pszText);
    }
    g_list_free(pList);
    if (pShown == nullptr) {
      self->m_pSeen = nullptr;
    } else if (self->m_nTicksOpen++ == 0) {
      EndModalDialogs();
    } else if (self->m_nTicksOpen > 40) {
      gtk_dialog_response(pShown, GTK_RESPONSE_OK);
    }
    return G_SOURCE_CONTINUE;
  }
  guint m_nSource = 0;
  GtkDialog* m_pSeen = nullptr;
  int m_nTicksOpen = 0;
};

// A signal while an update box is open answers it as the user's cancel, and
// every update box asked for afterwards answers the same without showing.
// No such answer starts a download, an installation, a resource update or a
// restart; the client ends where the update was the forced one (and on the
// box of a resource that must be updated). The first case is the box of the
// finished package download, whose OK would start the installer.
// The end is for good in a process: the cases run in a child of their own.
TEST_F(UpdateTest, SignalsCancelOverAnUpdateBoxStartsNoUpdateAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    CheckRig rig;  // a program folder without a bank list, and a flow log
    rig.StartFlowLog();
    struct {
      int nCode;
      bool bForced;
    } cases[] = {{4, false}, {4, true},  {0, false},  {1, true},  {8, false}, {8, true},
                 {6, false}, {6, true},  {28, false}, {28, true}, {29, false}, {29, true},
                 {5, false}, {5, true},  {30, false}, {30, true}, {33, false}, {31, false},
                 {31, true}};
    SignalAtFirstDialog signal;
    bool bFirst = true;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.nCode) + (c.bForced ? " forced" : ""));
      ParentWindow parent;
      RecordingUpdateWnd update;
      update.SetParentWnd(parent.m_pWindow);
      update.m_bSilent = false;
      update.m_bUpdateFrist = c.bForced;
      signal.m_vecTexts.clear();
      bool bDone = false;
      struct Run {
        APP_UPDATE_PARAM* pParam;
        bool* pDone;
      } run{new APP_UPDATE_PARAM{&update, new int(c.nCode)}, &bDone};
      g_idle_add(
          [](gpointer p) -> gboolean {
            auto* r = static_cast<Run*>(p);
            CUpdateWnd::OnAppUpdate(r->pParam);
            *r->pDone = true;
            return G_SOURCE_REMOVE;
          },
          &run);
      ASSERT_TRUE(SpinMainContext([&] { return bDone; }, 20));
      // Shown once, before the signal; never after it.
      EXPECT_EQ(signal.m_vecTexts, bFirst ? std::vector<std::string>{kUpdatedText} : std::vector<std::string>{});
      bFirst = false;
      EXPECT_EQ(update.m_nSetUp, 0);
      EXPECT_EQ(update.m_nResFile, 0);
      EXPECT_EQ(parent.m_vecMessages, c.bForced || c.nCode == 29 ? std::vector<std::string>{"vomu_quit_client"}
                                                                 : std::vector<std::string>{});
      EXPECT_EQ(parent.m_nDestroyed, 0) << "the installer's start destroys the main window";
    }
    // The installer's start reads the bank list first, and says so when it
    // finds none.
    EXPECT_EQ(rig.FlowLog().find("安装包地址无效"), std::string::npos) << rig.FlowLog();
  };
  EXPECT_EXIT(
      {
        run();
        exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// --- progress text -----------------------------------------------------------

TEST(UpdateProgressText, TextAndFraction) {
  const struct {
    int64_t llCurrent;
    int64_t llTotal;
    const char* pszText;
    double dFraction;
  } cases[] = {
      {100, 0, "", 0.0},
      {100, -1, "", 0.0},
      {10, 100, "10B/100B", 0.1},
      {512, 1536, "512B/1.50Kb", 512.0 / 1536},
      {1024, 2048, "1.00Kb/2.00Kb", 0.5},
      {1572864, 3145728, "1.50Mb/3.00Mb", 0.5},
      {1000, 3145728, "1000B/3.00Mb", 1000.0 / 3145728},
      {2048, 3145728, "2.00Kb/3.00Mb", 2048.0 / 3145728},
      // More than announced: no text, the bar held full.
      {2097152, 1048575, "", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.llCurrent) + "/" + std::to_string(c.llTotal));
    EXPECT_EQ(DownloadProgressText(c.llCurrent, c.llTotal), c.pszText);
    EXPECT_DOUBLE_EQ(DownloadProgressFraction(c.llCurrent, c.llTotal), c.dFraction);
  }
}

// --- the check ---------------------------------------------------------------

// Runs startUpdate on a worker while this thread's main loop runs, as the
// main window's update thread does.
int RunCheck(CUpdateWnd& update, bool bSilent) {
  std::atomic<bool> bDone{false};
  int nResult = -1;
  std::thread worker([&] {
    nResult = update.startUpdate(true, bSilent);
    bDone = true;
  });
  const bool bEnded = SpinMainContext([&] { return bDone.load(); }, 60);
  worker.join();
  EXPECT_TRUE(bEnded);
  // Let the queued window requests run: the window is gone afterwards.
  SpinMainContext([&] { return update.m_pCheckupWnd == nullptr; }, 5);
  EXPECT_EQ(update.m_pCheckupWnd, nullptr);
  return nResult;
}

std::string FileMode(const std::string& strPath) {
  struct stat st {};
  if (stat(strPath.c_str(), &st) != 0) return "none";
  char szMode[8];
  snprintf(szMode, sizeof(szMode), "%o", st.st_mode & 0777);
  return szMode;
}

TEST_F(UpdateTest, CheckWithoutConfigAsksNothing) {
  CheckRig rig;
  const std::string strInstalled = CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::CurrentEntry()));
  rig.InstallList(strInstalled);
  RecordingUpdateWnd update;
  EXPECT_EQ(RunCheck(update, true), 1);
  EXPECT_EQ(rig.Requests(), 0);
  EXPECT_EQ(ReadAll(rig.InstalledListPath()), strInstalled);
}

TEST_F(UpdateTest, CheckScenarios) {
  const std::string strCurrent = CheckRig::CurrentEntry();
  const std::string strBody = testsupport::OpensslSm3Hex(kResourceBody);
  const std::string strOther(64, 'A');
  const std::string strInstalledPlain = CheckRig::BankList("0022", kInstalledVersion, strCurrent);
  const struct {
    const char* pszName;
    std::string strServed;  // bytes on the server
    int nResult;
    bool bInstalledKept;    // the installed list stays byte for byte
    bool bInstalledIsServed;
  } cases[] = {
      {"not encrypted", strInstalledPlain, 0, true, false},
      {"other bank", CheckRig::Encrypt(CheckRig::BankList("0000", kInstalledVersion, strCurrent)), 0,
       true, false},
      {"identical", CheckRig::Encrypt(strInstalledPlain), 8, true, false},
      {"newer list, same version",
       CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, strCurrent + " ")), 8, false,
       true},
      // The XML reader drops blanks around plain text; a CDATA section keeps them.
      {"trailing blank",
       CheckRig::Encrypt(CheckRig::BankList(
           "0022", std::string("<![CDATA[") + kInstalledVersion + " ]]>", strCurrent)),
       6, false, true},
      {"another version", CheckRig::Encrypt(CheckRig::BankList("0022", "1.0.4.0", strCurrent)), 6, false,
       true},
      {"optional resource",
       CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::Entry(strOther, strBody, "0"))),
       28, false, true},
      {"silent resource",
       CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::Entry(strOther, strBody, "1"))),
       32, false, true},
      {"foreign resource",
       CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::Entry(strOther, "", "0"))),
       29, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    CheckRig rig;
    const std::string strInstalled = CheckRig::Encrypt(strInstalledPlain);
    rig.InstallList(strInstalled, 0640);
    rig.ServeList(c.strServed);
    RecordingUpdateWnd update;
    EXPECT_EQ(RunCheck(update, true), c.nResult);
    EXPECT_EQ(rig.Requests(), 1);
    if (c.bInstalledKept) {
      EXPECT_EQ(ReadAll(rig.InstalledListPath()), strInstalled);
    }
    if (c.bInstalledIsServed) {
      EXPECT_EQ(ReadAll(rig.InstalledListPath()), c.strServed);
      EXPECT_EQ(FileMode(rig.InstalledListPath()), "640");
    }
    if (c.nResult != 0) {
      EXPECT_EQ(FileMode(rig.DownloadedListPath()), "none");
    }
    EXPECT_FALSE(update.m_bUserCancel);
  }
}

TEST_F(UpdateTest, CheckOverHttpsWithTheTestCa) {
  CheckRig rig(true);
  ASSERT_TRUE(rig.TlsReady());
  const std::string strInstalled =
      CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::CurrentEntry()));
  rig.InstallList(strInstalled);
  const std::string strNewer =
      CheckRig::Encrypt(CheckRig::BankList("0022", "1.0.4.0", CheckRig::CurrentEntry()));
  rig.ServeList(strNewer);
  RecordingUpdateWnd update;
  EXPECT_EQ(RunCheck(update, true), 6);
  EXPECT_EQ(ReadAll(rig.InstalledListPath()), strNewer);
}

// Waits until the checking window exists (and is visible when asked).
bool WaitForCheckWindow(CUpdateWnd& update, bool bVisible) {
  return SpinMainContext(
      [&] {
        return update.m_pCheckupWnd != nullptr &&
               (!bVisible || gtk_widget_get_visible(update.m_pCheckupWnd->m_pCheckUpdateWindow));
      },
      20);
}

TEST_F(UpdateTest, CloseDuringSlowDownloadCancelsTheCheck) {
  CheckRig rig;
  rig.InstallList(CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::CurrentEntry())));
  rig.WriteConfig(rig.Server().Url("/slow?size=1000000&rate=1000"));
  RecordingUpdateWnd update;
  std::atomic<bool> bDone{false};
  int nResult = -1;
  std::thread worker([&] {
    nResult = update.startUpdate(true, false);
    bDone = true;
  });
  ASSERT_TRUE(WaitForCheckWindow(update, true));
  GtkWidget* pWindow = update.m_pCheckupWnd->m_pCheckUpdateWindow;
  int nWidth = 0, nHeight = 0;
  gtk_window_get_size(GTK_WINDOW(pWindow), &nWidth, &nHeight);
  EXPECT_EQ(nWidth, 360);
  EXPECT_EQ(nHeight, 260);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(pWindow)));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(pWindow)));
  ASSERT_TRUE(SpinMainContext([&] { return rig.Requests() == 1; }, 20));

  gtk_button_clicked(GTK_BUTTON(update.m_pCheckupWnd->m_pButtonClose));
  EXPECT_FALSE(gtk_widget_get_visible(pWindow));  // hidden at once
  EXPECT_TRUE(update.m_bUserCancel);
  // The trickle would take 1000 s; the stop ends it now.
  const bool bEnded = SpinMainContext([&] { return bDone.load(); }, 20);
  worker.join();
  EXPECT_TRUE(bEnded);
  EXPECT_EQ(nResult, 0);
  EXPECT_TRUE(update.m_bUserCancel);
}

TEST_F(UpdateTest, ShowCheckUpdateRevealsOnlyARunningCheck) {
  CheckRig rig;
  rig.InstallList(CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, CheckRig::CurrentEntry())));
  rig.WriteConfig(rig.Server().Url("/slow?size=1000000&rate=1000"));
  RecordingUpdateWnd update;
  std::atomic<bool> bDone{false};
  std::thread worker([&] {
    update.startUpdate(true, true);
    bDone = true;
  });
  ASSERT_TRUE(WaitForCheckWindow(update, false));
  EXPECT_FALSE(gtk_widget_get_visible(update.m_pCheckupWnd->m_pCheckUpdateWindow));
  EXPECT_TRUE(update.m_bSilent);
  update.ShowCheckUpdate();
  ASSERT_TRUE(WaitForCheckWindow(update, true));
  EXPECT_FALSE(update.m_bSilent);  // the failure dialog may now appear
  gtk_button_clicked(GTK_BUTTON(update.m_pCheckupWnd->m_pButtonClose));
  SpinMainContext([&] { return bDone.load(); }, 20);
  worker.join();
  SpinMainContext([&] { return update.m_pCheckupWnd == nullptr; }, 5);

  // After the check: nothing to show, and a later silent result stays silent.
  update.m_bSilent = true;
  update.ShowCheckUpdate();
  SpinMainContext([] { return false; }, 1);
  EXPECT_TRUE(update.m_bSilent);
  EXPECT_EQ(update.m_pCheckupWnd, nullptr);
}

// --- the progress window ------------------------------------------------------

TEST_F(UpdateTest, ProgressWindowClosedTwiceStopsTheDownloadOnce) {
  CheckRig rig;
  ParentWindow parent;
  RecordingUpdateWnd update;
  update.SetParentWnd(parent.m_pWindow);
  update.OpenDownloadWindow();
  ASSERT_NE(update.m_pDownload_dWin, nullptr);
  GtkWindow* pWindow = GTK_WINDOW(update.m_pDownload_dWin);
  EXPECT_STREQ(gtk_window_get_title(pWindow), "更新");
  EXPECT_TRUE(gtk_window_get_modal(pWindow));
  EXPECT_EQ(gtk_window_get_transient_for(pWindow), GTK_WINDOW(parent.m_pWindow));
  int nDestroyed = 0;
  g_signal_connect(update.m_pDownload_dWin, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer p) { ++*static_cast<int*>(p); }), &nDestroyed);

  // One report shown.
  auto report = [&](int64_t llCur, int64_t llTotal) {
    auto* pInfo = new CurDownloadInfo{};
    pInfo->llCurDownloadLen = llCur;
    pInfo->llTotalFileLen = llTotal;
    CUpdateWnd::DownloadCallback(new SharedData{&update, pInfo});
  };
  report(512, 1536);
  SpinMainContext([] { return false; }, 1);
  ASSERT_NE(update.m_pSpeedLabel, nullptr);
  EXPECT_STREQ(gtk_label_get_text(update.m_pSpeedLabel), "512B/1.50Kb");

  // A download running while the window manager closes the window.
  std::atomic<bool> bDone{false};
  int nDownload = -1;
  std::thread worker([&] {
    nDownload = update.m_Dlf.Download_File(rig.Server().Url("/slow?size=1000000&rate=1000").c_str(),
                                           (testsupport::ScratchDir().path()).c_str(), nullptr);
    bDone = true;
  });
  ASSERT_TRUE(SpinMainContext([&] { return rig.Requests() == 1; }, 20));
  GdkEvent* pEvent = gdk_event_new(GDK_DELETE);
  pEvent->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(pWindow))));
  gtk_main_do_event(pEvent);
  gdk_event_free(pEvent);
  EXPECT_EQ(update.m_pDownload_dWin, nullptr);
  update.CloseDownloadWindow();  // the result arriving afterwards
  EXPECT_EQ(nDestroyed, 1);
  const bool bEnded = SpinMainContext([&] { return bDone.load(); }, 20);
  worker.join();
  EXPECT_TRUE(bEnded);
  EXPECT_EQ(nDownload, 2);
  // Later reports only free their records.
  report(1024, 2048);
  SpinMainContext([] { return false; }, 1);
}

// --- resolution and screenshots -------------------------------------------

// The pixel count of the window's picture that is neither white nor grey:
// the animation's and the title's colours.
int ColouredPixels(GdkPixbuf* pPixbuf) {
  int nCount = 0;
  const int nChannels = gdk_pixbuf_get_n_channels(pPixbuf);
  const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
  const guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pPixbuf); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pPixbuf); ++x) {
      const guchar* p = pPixels + y * nStride + x * nChannels;
      if (p[2] > p[0] + 60) ++nCount;
    }
  return nCount;
}

TEST_F(UpdateTest, WindowsFollowTheResolutionAndAreDrawn) {
  const struct {
    double dDpi;
    int nCheckWidth;
    int nCheckHeight;
    int nProgressWidth;
  } cases[] = {{96, 360, 260, 380}, {144, 540, 390, 570}};
  testsupport::ScopedCwd cwd(HARBROW_BIN_DIR);  // the close button's images
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dDpi);
    gdk_screen_set_resolution(gdk_screen_get_default(), c.dDpi);
    CCheckUpdateWnd check;
    ASSERT_NE(check.m_pCheckUpdateWindow, nullptr);
    int w = 0, h = 0;
    gtk_widget_get_size_request(check.m_pCheckUpdateWindow, &w, &h);
    EXPECT_EQ(w, c.nCheckWidth);
    EXPECT_EQ(h, c.nCheckHeight);
    GtkWidget* pLabel = GTK_WIDGET(
        gtk_builder_get_object(check.m_pCheckUpdatebuilder, "checkupdatewnd_context_label"));
    ASSERT_NE(pLabel, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pLabel)), "正在检查更新，请稍后...");
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(check.m_pImageGif)), GTK_IMAGE_ANIMATION);
    check.ShowCheckUpdateWnd();
    SpinMainContext([] { return false; }, 1);
    GdkWindow* pGdk = gtk_widget_get_window(check.m_pCheckUpdateWindow);
    ASSERT_NE(pGdk, nullptr);
    GdkPixbuf* pShot = gdk_pixbuf_get_from_window(pGdk, 0, 0, gdk_window_get_width(pGdk),
                                                  gdk_window_get_height(pGdk));
    ASSERT_NE(pShot, nullptr);
    EXPECT_GT(ColouredPixels(pShot), 50) << "no animation drawn";
    const std::string strShot = std::string(HARBROW_BIN_DIR) + "/update-check-" +
                                std::to_string(static_cast<int>(c.dDpi)) + "dpi.png";
    EXPECT_TRUE(gdk_pixbuf_save(pShot, strShot.c_str(), "png", nullptr, nullptr));
    g_object_unref(pShot);

    RecordingUpdateWnd update;
    update.OpenDownloadWindow();
    ASSERT_NE(update.m_pDownload_dWin, nullptr);
    gtk_widget_get_size_request(update.m_pDownload_dWin, &w, &h);
    EXPECT_EQ(w, c.nProgressWidth);
    update.CloseDownloadWindow();
    EXPECT_EQ(update.m_pDownload_dWin, nullptr);
  }
}

}  // namespace
