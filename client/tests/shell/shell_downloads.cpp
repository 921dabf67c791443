// Downloads through the browser handler over real WebKit views: the save
// prompt on the user's download folder, files byte-equal to what the local
// server sent (fetched again with curl), the count of running downloads,
// pop-ups that only carried a download, and PDF documents saved, not shown.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserEngine.h"
#include "BrowserRig.h"
#include "FileChooserRig.h"
#include "ModalDialogs.h"
#include "SimpleHandler.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "UserUmask.h"

namespace {

class Downloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pRig = new BrowserRig();
    s_pServer = new tuvktest::TestHttpServer();
  }
  static void TearDownTestSuite() {
    delete s_pServer;
    delete s_pRig;
  }
  void SetUp() override {
    ASSERT_TRUE(s_pRig->ok());
    ASSERT_TRUE(s_pServer->ok());
  }
  void TearDown() override { s_pRig->CloseWindows(); }

  // The visible save prompts.
  static std::vector<GtkFileChooser*> ShownPrompts() {
    std::vector<GtkFileChooser*> vecShown;
    GList* pAll = gtk_window_list_toplevels();
    for (GList* p = pAll; p != nullptr; p = p->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(p->data) && gtk_widget_get_visible(GTK_WIDGET(p->data)))
        vecShown.push_back(GTK_FILE_CHOOSER(p->data));
    g_list_free(pAll);
    return vecShown;
  }
  // The visible save prompt, or null when none shows up in time.
  static GtkFileChooser* WaitForPrompt() {
    std::vector<GtkFileChooser*> vecShown;
    BrowserRig::Spin(
        [&] {
          vecShown = ShownPrompts();
          return !vecShown.empty();
        },
        20);
    return vecShown.empty() ? nullptr : vecShown.back();
  }
  static std::string PromptPath(GtkFileChooser* pPrompt) {
    gchar* pszFolder = gtk_file_chooser_get_current_folder(pPrompt);
    gchar* pszName = gtk_file_chooser_get_current_name(pPrompt);
    const std::string strPath = std::string(pszFolder ? pszFolder : "?") + "/" +
                                (pszName ? pszName : "?");
    g_free(pszName);
    g_free(pszFolder);
    return strPath;
  }
  // Watches a prompt until it has gone (destroyed, or hidden).
  class PromptWatch {
   public:
    explicit PromptWatch(GtkFileChooser* pPrompt) : m_pPrompt(pPrompt) {
      g_object_add_weak_pointer(G_OBJECT(pPrompt), &m_pPrompt);
    }
    ~PromptWatch() {
      if (m_pPrompt != nullptr) g_object_remove_weak_pointer(G_OBJECT(m_pPrompt), &m_pPrompt);
    }
    PromptWatch(const PromptWatch&) = delete;
    PromptWatch& operator=(const PromptWatch&) = delete;
    bool WaitGone() {
      return BrowserRig::Spin(
          [&] { return m_pPrompt == nullptr || !gtk_widget_get_visible(GTK_WIDGET(m_pPrompt)); },
          20);
    }

   private:
    gpointer m_pPrompt;
  };
  // Answers the prompt and waits until it has gone: the chooser checks the
  // chosen name before it passes its answer on, asynchronously, so until
  // then the prompt is still there to be found again.
  static bool Answer(GtkFileChooser* pPrompt, int nResponse) {
    PromptWatch watch(pPrompt);
    gtk_dialog_response(GTK_DIALOG(pPrompt), nResponse);
    return watch.WaitGone();
  }
  // Clicks a link to strUrl in the view's page.
  static void Click(WebKitWebView* pView, const std::string& strUrl) {
    BrowserRig::Eval(pView, "var a = document.createElement('a'); a.href = '" + strUrl +
                                "'; document.body.appendChild(a); a.click(); 1");
  }
  // The same body fetched by curl.
  static std::string Fetched(const std::string& strUrl) {
    std::string strBody;
    EXPECT_EQ(testsupport::RunProgram({"curl", "-s", "-f", strUrl}, "", &strBody, 60), 0);
    return strBody;
  }
  static bool IsEmptyFolder(const std::string& strFolder) {
    std::string strList;
    testsupport::RunProgram({"ls", "-A", strFolder}, "", &strList, 10);
    return strList.empty();
  }

  static BrowserRig* s_pRig;
  static tuvktest::TestHttpServer* s_pServer;
  testsupport::ScratchDir m_home{"harbrow-home"};
  testsupport::ScopedEnv m_homeEnv{"HOME", m_home.path().c_str()};
};

BrowserRig* Downloads::s_pRig = nullptr;
tuvktest::TestHttpServer* Downloads::s_pServer = nullptr;

TEST_F(Downloads, AcceptedFileIsTheServersInAFolderMadeForIt) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  const std::string strUrl = s_pServer->Url("/fixed/report.bin?size=300000");
  Click(pMain, strUrl);

  GtkFileChooser* pPrompt = WaitForPrompt();
  ASSERT_NE(pPrompt, nullptr);
  const std::string strFolder = m_home.path() + "/Downloads";
  EXPECT_EQ(PromptPath(pPrompt), strFolder + "/report.bin");
  struct stat st;
  ASSERT_EQ(stat(strFolder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(handler.IsDownLoading());

  ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
  EXPECT_EQ(handler.GetLastDownloadFile(), strFolder + "/report.bin");
  EXPECT_TRUE(testsupport::ReadAll(strFolder + "/report.bin") == Fetched(strUrl));
}

// A file the user chose to overwrite (confirmed in the prompt) keeps its
// mode, a private one stays private; a new file gets 0666 less her umask.
// The client's kept umask is hers, as in her program folder.
TEST_F(Downloads, AFileTheUserOverwritesKeepsItsModeANewFileGetsHerUmask) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  struct {
    mode_t nUserMask;
    int nOldMode;  // the file there before; -1: none
    mode_t nMode;
  } cases[] = {
      {022, 0600, 0600}, {022, 0640, 0640}, {022, -1, 0644}, {027, 0600, 0600}, {027, -1, 0640},
  };
  const std::string strFolder = m_home.path() + "/Downloads";
  ASSERT_EQ(mkdir(strFolder.c_str(), 0755), 0);
  // The chooser's question before replacing a file, answered "Replace".
  const guint nConfirm = g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        GList* pAll = gtk_window_list_toplevels();
        for (GList* p = pAll; p != nullptr; p = p->next)
          if (GTK_IS_MESSAGE_DIALOG(p->data) && gtk_widget_get_visible(GTK_WIDGET(p->data)))
            gtk_dialog_response(GTK_DIALOG(p->data), GTK_RESPONSE_ACCEPT);
        g_list_free(pAll);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  int nCase = 0;
  for (const auto& c : cases) {
    const std::string strName = "kept" + std::to_string(++nCase) + ".bin";
    char szTrace[64];
    snprintf(szTrace, sizeof szTrace, ", umask %03o, before %03o", c.nUserMask, static_cast<unsigned>(c.nOldMode));
    SCOPED_TRACE(strName + (c.nOldMode >= 0 ? szTrace : std::string(szTrace, 11) + ", no file before"));
    SetUserUmask(static_cast<int>(c.nUserMask));
    const std::string strPath = strFolder + "/" + strName;
    if (c.nOldMode >= 0) {
      testsupport::WriteAll(strPath, "a file of hers");
      ASSERT_EQ(chmod(strPath.c_str(), static_cast<mode_t>(c.nOldMode)), 0);
    }
    SimpleHandler handler(true);
    WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
    const std::string strUrl = s_pServer->Url("/fixed/" + strName + "?size=5000");
    Click(pMain, strUrl);
    GtkFileChooser* pPrompt = WaitForPrompt();
    ASSERT_NE(pPrompt, nullptr);
    EXPECT_EQ(PromptPath(pPrompt), strPath);
    ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_ACCEPT));
    ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
    EXPECT_EQ(handler.GetLastDownloadFile(), strPath);
    EXPECT_TRUE(testsupport::ReadAll(strPath) == Fetched(strUrl));
    struct stat st {};
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.nMode);
    s_pRig->CloseWindows();
  }
  g_source_remove(nConfirm);
  SetUserUmask(-1);
}

// The prompt used again and again by a user who picks another folder on the
// shown prompt and answers at once: the client goes on (a prompt destroyed
// while its path bar still looked up the icons of the buttons the folder
// change replaced aborted it in GTK), and each download gets what she chose.
TEST_F(Downloads, PromptOutlivesFolderChangesAndAnswers) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  const std::string strFolders[] = {m_home.path() + "/picked/a/b/c", m_home.path() + "/other/d/e"};
  // Each folder shows a file, so that the prompt's list shows it has read it.
  for (const std::string& strFolder : {strFolders[0], strFolders[1], m_home.path() + "/Downloads"}) {
    ASSERT_EQ(g_mkdir_with_parents(strFolder.c_str(), 0755), 0);
    testsupport::WriteAll(strFolder + "/here.txt", "x");
  }
  // Her desktop folder is her home: the path bar shows its button, whose
  // icon it looks up, on the prompt's way to her download folder.
  const std::string strUserDirs = std::string(getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
  testsupport::WriteAll(strUserDirs, "XDG_DESKTOP_DIR=\"" + m_home.path() + "\"\n");
  g_reload_user_special_dirs_cache();
  ASSERT_STREQ(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP), m_home.path().c_str());
  struct UserDirsGone {
    std::string strFile;
    ~UserDirsGone() {
      unlink(strFile.c_str());
      g_reload_user_special_dirs_cache();
    }
  } userDirsGone{strUserDirs};
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  const int kUses = 100;
  FileChooserDriver driver;
  int nUses = 0;
  for (const bool bAccept : {true, false}) {
    for (int i = 0; i < kUses; ++i) {
      SCOPED_TRACE(std::string(bAccept ? "accepted" : "cancelled") + " use " + std::to_string(i));
      const std::string strName = std::string(bAccept ? "a" : "c") + std::to_string(i) + ".bin";
      const std::string strPath = strFolders[i % 2] + "/" + strName;
      driver.Next({strPath, bAccept, m_home.path() + "/Downloads", {}, FileChooserDriver::Cancel::kButton});
      g_object_unref(webkit_web_view_download_uri(pMain, s_pServer->Url("/fixed/" + strName + "?size=100").c_str()));
      ++nUses;
      ASSERT_TRUE(BrowserRig::Spin([&] { return driver.Answered() == nUses && !handler.IsDownLoading(); }, 30))
          << driver.Answered();
      // Shown as a new one: the download folder, the server's name.
      const FileChooserDriver::Shown& shown = driver.LastShown();
      ASSERT_EQ(shown.strTitle, "保存文件");
      ASSERT_EQ(shown.strFolder + "/" + shown.strName, m_home.path() + "/Downloads/" + strName);
      ASSERT_EQ(shown.nFilters, 0);
      ASSERT_EQ(access(strPath.c_str(), F_OK) == 0, bAccept);
      if (bAccept) {
        ASSERT_EQ(handler.GetLastDownloadFile(), strPath);
      }
    }
  }
  EXPECT_EQ(driver.Lapses(), 0);
  // What she sees: a file for each download she accepted, none for the
  // others.
  int nSaved = 0, nCancelledSaved = 0;
  for (int i = 0; i < kUses; ++i) {
    nSaved += access((strFolders[i % 2] + "/a" + std::to_string(i) + ".bin").c_str(), F_OK) == 0;
    nCancelledSaved += access((strFolders[i % 2] + "/c" + std::to_string(i) + ".bin").c_str(), F_OK) == 0;
  }
  EXPECT_EQ(nSaved, kUses);
  EXPECT_EQ(nCancelledSaved, 0);
}

// Two downloads that ask at once each get a prompt of their own (a prompt
// in use taken by the second would answer both with one file), each
// proposing its own file, and each gets the file she chose in its prompt.
TEST_F(Downloads, TwoAskingAtOnceEachGetTheirOwnPromptAndFile) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  const std::string strFolder = m_home.path() + "/Downloads";
  const std::string strUrls[] = {s_pServer->Url("/fixed/first.bin?size=3000"),
                                 s_pServer->Url("/fixed/second.bin?size=5000")};
  for (const std::string& strUrl : strUrls) g_object_unref(webkit_web_view_download_uri(pMain, strUrl.c_str()));
  std::vector<GtkFileChooser*> vecPrompts;
  EXPECT_TRUE(BrowserRig::Spin(
      [&] {
        vecPrompts = ShownPrompts();
        return vecPrompts.size() == 2;
      },
      20));
  ASSERT_EQ(vecPrompts.size(), 2u);
  std::vector<std::string> vecProposed{PromptPath(vecPrompts[0]), PromptPath(vecPrompts[1])};
  std::sort(vecProposed.begin(), vecProposed.end());
  EXPECT_EQ(vecProposed, (std::vector<std::string>{strFolder + "/first.bin", strFolder + "/second.bin"}));
  // Each answered with a name of her own, typed in its prompt; the later
  // one first.
  for (auto it = vecPrompts.rbegin(); it != vecPrompts.rend(); ++it) {
    gchar* pszName = gtk_file_chooser_get_current_name(*it);
    gtk_file_chooser_set_current_name(*it, (std::string("mine-") + (pszName != nullptr ? pszName : "")).c_str());
    g_free(pszName);
    ASSERT_TRUE(Answer(*it, GTK_RESPONSE_ACCEPT));
  }
  ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
  EXPECT_TRUE(testsupport::ReadAll(strFolder + "/mine-first.bin") == Fetched(strUrls[0]));
  EXPECT_TRUE(testsupport::ReadAll(strFolder + "/mine-second.bin") == Fetched(strUrls[1]));
}

// Kylin's download folder is "下载"; a server's name never leads out of the
// folder; a cancelled prompt leaves nothing behind.
TEST_F(Downloads, ProposalFollowsTheSystemAndKeepsTheNameInside) {
  const struct {
    const char* issue;
    const char* query;
    const char* folder;
    const char* name;
  } cases[] = {
      {"Kylin V10 SP1\n", "/fixed/a.pdf?size=10", "/下载", "a.pdf"},
      {"Debian GNU/Linux 12\n", "/fixed/b.bin?size=10&attachment=..%2Fx", "/Downloads", "x"},
      {"Debian GNU/Linux 12\n", "/fixed/c.bin?size=10&attachment=..", "/Downloads", "download"},
      {"UnionTech OS\n", "/fixed/d.bin?size=10&attachment=%2Fetc%2Fpasswd", "/Downloads", "passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    testsupport::ScopedIssueFile issue(c.issue);
    ASSERT_TRUE(issue.ok());
    SimpleHandler handler(true);
    WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
    Click(pMain, s_pServer->Url(c.query));
    GtkFileChooser* pPrompt = WaitForPrompt();
    ASSERT_NE(pPrompt, nullptr);
    EXPECT_EQ(PromptPath(pPrompt), m_home.path() + c.folder + "/" + c.name);
    ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_CANCEL));
    EXPECT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 20));
    EXPECT_TRUE(IsEmptyFolder(m_home.path() + c.folder));
    EXPECT_EQ(handler.GetLastDownloadFile(), "");
    s_pRig->CloseWindows();
  }
}

TEST_F(Downloads, PathWithoutHomeComesFromThePasswordDatabase) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  testsupport::ScopedEnv noHome("HOME", nullptr);
  // getent as the peer: the sixth field of this user's entry.
  std::string strEntry;
  testsupport::RunProgram({"getent", "passwd", std::to_string(getuid())}, "", &strEntry, 10);
  std::string strHome;
  std::istringstream fields(strEntry);
  for (int i = 0; i < 6 && std::getline(fields, strHome, ':'); ++i) {
  }
  while (!strHome.empty() && strHome.back() == '\n') strHome.pop_back();
  ASSERT_FALSE(strHome.empty());
  EXPECT_EQ(SimpleHandler::GetDownloadPath("a/b/c.txt"), strHome + "/Downloads/c.txt");
}

// The pop-up of a download is never seen, and closes when the download
// ends while another browser is open.
TEST_F(Downloads, PopupOfADownloadHidesAndClosesWhenOthersRemain) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  webkit_settings_set_javascript_can_open_windows_automatically(BrowserEngineSettingsObject(), TRUE);
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  const std::string strUrl = s_pServer->Url("/slow/pop.bin?rate=20000&size=20000");
  BrowserRig::Eval(pMain, "window.open('" + strUrl + "', 'p', 'width=300,height=200'); 1");
  GtkFileChooser* pPrompt = WaitForPrompt();
  ASSERT_NE(pPrompt, nullptr);
  ASSERT_EQ(handler.GetBrowserCount(), 2);
  GtkWidget* pPopupWindow = gtk_widget_get_toplevel(GTK_WIDGET(handler.GetBrowser(1)));
  EXPECT_FALSE(gtk_widget_get_visible(pPopupWindow));
  ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
  EXPECT_EQ(handler.GetBrowserCount(), 1);
  EXPECT_EQ(handler.GetBrowser(0), pMain);
  EXPECT_TRUE(testsupport::ReadAll(m_home.path() + "/Downloads/pop.bin") == Fetched(strUrl));
}

// The count of running downloads: two that overlap keep it up until both
// have ended.
TEST_F(Downloads, CountFollowsOverlappingDownloads) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  const std::string strFolder = m_home.path() + "/Downloads";

  const std::string strShort = s_pServer->Url("/slow/short.bin?rate=40000&size=20000");
  const std::string strLong = s_pServer->Url("/slow/long.bin?rate=10000&size=60000");
  Click(pMain, strShort);
  GtkFileChooser* pFirst = WaitForPrompt();
  ASSERT_NE(pFirst, nullptr);
  ASSERT_TRUE(Answer(pFirst, GTK_RESPONSE_ACCEPT));
  Click(pMain, strLong);
  GtkFileChooser* pSecond = WaitForPrompt();
  ASSERT_NE(pSecond, nullptr);
  ASSERT_TRUE(Answer(pSecond, GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(BrowserRig::Spin(
      [&] { return handler.GetLastDownloadFile() == strFolder + "/short.bin"; }, 30));
  EXPECT_TRUE(handler.IsDownLoading());
  ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
  EXPECT_EQ(handler.GetLastDownloadFile(), strFolder + "/long.bin");
  EXPECT_TRUE(testsupport::ReadAll(strFolder + "/long.bin") == Fetched(strLong));
}

// A download that the server drops after its first bytes counts down once
// and leaves neither a last file nor a partial one, whether the drop comes
// after the prompt was answered or while it is still open (the engine reads
// nothing until the destination is set).
TEST_F(Downloads, DroppedByTheServerCountsDownAndLeavesNothing) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  const struct {
    const char* name;
    int nSecondsBeforeAnswer;
  } cases[] = {{"at-once.bin", 0}, {"after-the-drop.bin", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimpleHandler handler(true);
    WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
    Click(pMain, s_pServer->Url(std::string("/cut/") + c.name + "?size=100000&sent=1000&hold=1"));
    GtkFileChooser* pPrompt = WaitForPrompt();
    ASSERT_NE(pPrompt, nullptr);
    BrowserRig::Spin([] { return false; }, c.nSecondsBeforeAnswer);
    EXPECT_TRUE(handler.IsDownLoading());
    ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_ACCEPT));
    EXPECT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
    EXPECT_EQ(handler.GetLastDownloadFile(), "");
    EXPECT_TRUE(IsEmptyFolder(m_home.path() + "/Downloads"));
    s_pRig->CloseWindows();
  }
}

// A download that ends while its prompt is still open (here cancelled by
// someone else than the prompt) closes the prompt, counts down once and
// writes nothing; a second download then counts on its own.
TEST_F(Downloads, EndedWhilePromptIsOpenClosesThePrompt) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  WebKitDownload* pStarted = nullptr;
  const gulong nWatch = g_signal_connect(
      BrowserEngineContext(), "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* pDownload, gpointer pLast) {
        *static_cast<WebKitDownload**>(pLast) = pDownload;
      }),
      &pStarted);
  Click(pMain, s_pServer->Url("/fixed/gone.bin?size=5000"));
  GtkFileChooser* pPrompt = WaitForPrompt();
  g_signal_handler_disconnect(BrowserEngineContext(), nWatch);
  ASSERT_NE(pPrompt, nullptr);
  ASSERT_NE(pStarted, nullptr);
  PromptWatch watch(pPrompt);
  webkit_download_cancel(pStarted);
  EXPECT_TRUE(watch.WaitGone());
  EXPECT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 20));
  EXPECT_TRUE(IsEmptyFolder(m_home.path() + "/Downloads"));
  EXPECT_EQ(handler.GetLastDownloadFile(), "");

  const std::string strUrl = s_pServer->Url("/fixed/next.bin?size=7000");
  Click(pMain, strUrl);
  GtkFileChooser* pNext = WaitForPrompt();
  ASSERT_NE(pNext, nullptr);
  EXPECT_TRUE(handler.IsDownLoading());
  ASSERT_TRUE(Answer(pNext, GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
  EXPECT_EQ(handler.GetLastDownloadFile(), m_home.path() + "/Downloads/next.bin");
  EXPECT_TRUE(testsupport::ReadAll(m_home.path() + "/Downloads/next.bin") == Fetched(strUrl));
}

// A signal's quit ends the modal dialogs (EndModalDialogs): the open save
// prompt goes and its download is cancelled, and a download asked about
// afterwards is cancelled without a prompt showing; nothing is written. The
// end is for good in a process: the case runs in a child of its own.
TEST_F(Downloads, SignalsEndCancelsThePromptAndLaterOnesNeverShow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [&] {
    testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
    ASSERT_TRUE(issue.ok());
    SimpleHandler handler(true);
    WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
    Click(pMain, s_pServer->Url("/fixed/open.bin?size=5000"));
    GtkFileChooser* pPrompt = WaitForPrompt();
    ASSERT_NE(pPrompt, nullptr);
    PromptWatch watch(pPrompt);
    EndModalDialogs();
    EXPECT_TRUE(watch.WaitGone());
    EXPECT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 20));

    bool bShown = false;
    bool bStarted = false;
    const gulong nWatch = g_signal_connect(
        BrowserEngineContext(), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload*, gpointer pStarted) {
          *static_cast<bool*>(pStarted) = true;
        }),
        &bStarted);
    Click(pMain, s_pServer->Url("/fixed/later.bin?size=5000"));
    // Until the download has started and ended, no prompt shows.
    EXPECT_TRUE(BrowserRig::Spin(
        [&] {
          GList* pAll = gtk_window_list_toplevels();
          for (GList* p = pAll; p != nullptr; p = p->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(p->data) && gtk_widget_get_visible(GTK_WIDGET(p->data))) bShown = true;
          g_list_free(pAll);
          return bStarted && !handler.IsDownLoading();
        },
        20));
    g_signal_handler_disconnect(BrowserEngineContext(), nWatch);
    EXPECT_FALSE(bShown);
    EXPECT_TRUE(IsEmptyFolder(m_home.path() + "/Downloads"));
    EXPECT_EQ(handler.GetLastDownloadFile(), "");
  };
  EXPECT_EXIT(
      {
        run();
        exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// A pop-up that is the only browser left stays open, hidden, after its
// download: closing it would end the client.
TEST_F(Downloads, PopupLeftAloneStaysHidden) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  webkit_settings_set_javascript_can_open_windows_automatically(BrowserEngineSettingsObject(), TRUE);
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  const std::string strUrl = s_pServer->Url("/slow/alone.bin?rate=10000&size=20000");
  BrowserRig::Eval(pMain, "window.open('" + strUrl + "', 'p', 'width=300,height=200'); 1");
  GtkFileChooser* pPrompt = WaitForPrompt();
  ASSERT_NE(pPrompt, nullptr);
  ASSERT_EQ(handler.GetBrowserCount(), 2);
  WebKitWebView* pPopup = handler.GetBrowser(1);
  handler.CloseBrowser(pMain, true);
  ASSERT_TRUE(BrowserRig::Spin([&] { return handler.GetBrowserCount() == 1; }, 10));
  ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_ACCEPT));
  ASSERT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 30));
  EXPECT_EQ(handler.GetBrowserCount(), 1);
  EXPECT_EQ(handler.GetBrowser(0), pPopup);
  EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(pPopup))));
  EXPECT_TRUE(testsupport::ReadAll(m_home.path() + "/Downloads/alone.bin") == Fetched(strUrl));
}

TEST_F(Downloads, PdfIsSavedNotShown) {
  testsupport::ScopedIssueFile issue("Debian GNU/Linux 12\n");
  ASSERT_TRUE(issue.ok());
  SimpleHandler handler(true);
  WebKitWebView* pMain = s_pRig->OpenMain(handler, s_pRig->Page("links.html", "<body></body>"));
  webkit_web_view_load_uri(pMain, s_pServer->Url("/fixed/doc.pdf?size=5000&type=application/pdf").c_str());
  GtkFileChooser* pPrompt = WaitForPrompt();
  ASSERT_NE(pPrompt, nullptr);
  EXPECT_EQ(PromptPath(pPrompt), m_home.path() + "/Downloads/doc.pdf");
  ASSERT_TRUE(Answer(pPrompt, GTK_RESPONSE_CANCEL));
  EXPECT_TRUE(BrowserRig::Spin([&] { return !handler.IsDownLoading(); }, 20));
}

}  // namespace
