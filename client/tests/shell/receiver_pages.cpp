// The main window's page signal receiver with real pages: each page
// function travels from the page object over the private session bus to the
// in-process main window, whose own web processes pass the sender check;
// dbus-send, a child of the same process, does not.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "MainWindowRig.h"
#include "Utility.h"

namespace {

class ReceiverPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pRig = new MainWindowRig();
    ASSERT_TRUE(s_pRig->ok());
  }
  static void TearDownTestSuite() { delete s_pRig; }

  void SetUp() override {
    unlink("config.ini");
    m_pWnd = s_pRig->OpenWindow();
    m_pView = m_pWnd->m_pHandler->GetBrowserFromId(1);
    ASSERT_NE(m_pView, nullptr);
    m_nLogStart = s_pRig->FlowLog().size();
  }
  void TearDown() override { m_pWnd.reset(); }

  // Calls a page function in view pView; the call's own result is ignored.
  static void Call(WebKitWebView* pView, const std::string& strCall) {
    EXPECT_EQ(RunPageScript(pView, "zelq." + strCall + "; return 'sent';"), "sent") << strCall;
  }
  static std::string Config(const char* pszSection, const char* pszKey) {
    return CUtility::GetPrivateProfileString(pszSection, pszKey, "<none>", "config.ini");
  }
  std::string NewLog() const { return s_pRig->FlowLog().substr(m_nLogStart); }
  GdkWindowState State() const { return gdk_window_get_state(gtk_widget_get_window(m_pWnd->window)); }
  bool Spin(const std::function<bool()>& done, int nSeconds = 10) {
    return testdesktop::SpinMainContext(done, nSeconds);
  }
  // Signals from one page arrive in order: once this one is carried out,
  // every earlier one has been too.
  void Settle(int nMarker) {
    Call(m_pView, "vomu_cef_usertype('" + std::to_string(nMarker) + "')");
    EXPECT_TRUE(Spin([&] { return Config("UserType", "type") == std::to_string(nMarker); }));
  }
  static std::string Marker(WebKitWebView* pView) { return RunPageScript(pView, "return String(window.mark);"); }

  static gboolean PromptRound(gpointer p);

  static MainWindowRig* s_pRig;
  std::unique_ptr<CContextWnd> m_pWnd;
  WebKitWebView* m_pView = nullptr;
  size_t m_nLogStart = 0;
};

MainWindowRig* ReceiverPagesTest::s_pRig = nullptr;

struct PromptWatch;

TEST_F(ReceiverPagesTest, WindowStateFollowsThePage) {
  struct {
    const char* pszCall;
    GdkWindowState mask;
    bool bSet;
  } cases[] = {
      {"vomu_cef_maximize()", GDK_WINDOW_STATE_MAXIMIZED, true},
      {"vomu_cef_restore()", GDK_WINDOW_STATE_MAXIMIZED, false},
      {"vomu_cef_minimize()", GDK_WINDOW_STATE_ICONIFIED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCall);
    Call(m_pView, c.pszCall);
    EXPECT_TRUE(Spin([&] { return ((State() & c.mask) != 0) == c.bSet; }));
  }
  EXPECT_NE(NewLog().find("web: vomu_cef_minimize"), std::string::npos);
  EXPECT_NE(NewLog().find("web: vomu_cef_restore"), std::string::npos);
}

TEST_F(ReceiverPagesTest, LoginWritesAndCentresOnceAndUserTypeIsStored) {
  Call(m_pView, "vomu_cef_login()");
  ASSERT_TRUE(Spin([&] { return Config("Harbrow", "login") == "1"; }));
  EXPECT_TRUE(m_pWnd->m_bLoginState);
  EXPECT_TRUE(m_pWnd->m_pHandler->m_bLoginState);
  Spin([] { return false; }, 1);  // the queued centring
  // The second login neither rewrites the file nor moves the window.
  unlink("config.ini");
  gtk_window_move(GTK_WINDOW(m_pWnd->window), 10, 20);
  Spin([] { return false; }, 1);
  int x0 = 0, y0 = 0;
  gtk_window_get_position(GTK_WINDOW(m_pWnd->window), &x0, &y0);
  Call(m_pView, "vomu_cef_login()");
  Settle(7);
  Spin([] { return false; }, 1);
  int x1 = 0, y1 = 0;
  gtk_window_get_position(GTK_WINDOW(m_pWnd->window), &x1, &y1);
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
  EXPECT_EQ(Config("Harbrow", "login"), "<none>");
  EXPECT_EQ(Config("UserType", "type"), "7");
}

TEST_F(ReceiverPagesTest, ReloadAndReloadExReachOnlyTheCallingBrowser) {
  WebKitWebView* pSecond = s_pRig->OpenSecondBrowser(*m_pWnd, s_pRig->site());
  for (WebKitWebView* pView : {m_pView, pSecond}) RunPageScript(pView, "window.mark=1; return '';");
  Call(pSecond, "vomu_cef_reload()");
  EXPECT_TRUE(Spin([&] { return !webkit_web_view_is_loading(pSecond) && Marker(pSecond) == "undefined"; }));
  EXPECT_EQ(Marker(m_pView), "1");

  const std::string strSecondPage = "file://" + s_pRig->folder() + "/second.html";
  Call(pSecond, "vomu_cef_reload_ex('" + strSecondPage + "')");
  EXPECT_TRUE(Spin([&] {
    return !webkit_web_view_is_loading(pSecond) && strSecondPage == webkit_web_view_get_uri(pSecond);
  }));
  EXPECT_EQ(s_pRig->site(), webkit_web_view_get_uri(m_pView));
  EXPECT_EQ(Marker(m_pView), "1");
}

TEST_F(ReceiverPagesTest, GoLoginKeepsTheFirstBrowserAndLoadsTheMainSite) {
  const std::string strSecondPage = "file://" + s_pRig->folder() + "/second.html";
  webkit_web_view_load_uri(m_pView, strSecondPage.c_str());
  ASSERT_TRUE(Spin([&] { return !webkit_web_view_is_loading(m_pView); }));
  s_pRig->OpenSecondBrowser(*m_pWnd, s_pRig->site());
  WebKitWebView* pThird = s_pRig->OpenSecondBrowser(*m_pWnd, s_pRig->site());
  ASSERT_EQ(m_pWnd->m_pHandler->GetBrowserCount(), 3);
  m_pWnd->m_bLoginState = true;
  m_pWnd->m_bCaption = false;
  // The calling browser is closed by its own call: its result may not come.
  RunPageScript(pThird, "zelq.vomu_cef_gologin(); return 'sent';");
  ASSERT_TRUE(Spin([&] { return m_pWnd->m_pHandler->GetBrowserCount() == 1; }));
  EXPECT_EQ(m_pWnd->m_pHandler->GetBrowserFromId(1), m_pView);
  EXPECT_TRUE(Spin([&] { return !webkit_web_view_is_loading(m_pView) && s_pRig->site() == webkit_web_view_get_uri(m_pView); }));
  EXPECT_EQ(Config("Harbrow", "login"), "0");
  EXPECT_FALSE(m_pWnd->m_bLoginState);
  EXPECT_TRUE(m_pWnd->m_bCaption);
  EXPECT_NE(NewLog().find("清理本地静态页面cookie"), std::string::npos);
}

TEST_F(ReceiverPagesTest, CaptionSwitchesTheLayout) {
  for (int nCaption : {0, 1, 0}) {
    SCOPED_TRACE(nCaption);
    Call(m_pView, "vomu_cef_caption('" + std::to_string(nCaption) + "')");
    EXPECT_TRUE(Spin([&] {
      return m_pWnd->m_bCaption == (nCaption != 0) && gtk_widget_get_visible(m_pWnd->m_pBoxTop) == (nCaption != 0);
    }));
  }
}

TEST_F(ReceiverPagesTest, ClearCacheRemovesOnlyAnExistingFolderAndPagesStillLoad) {
  const std::string strCache = s_pRig->folder() + "/cache";
  CUtility::DeleteDirFile(strCache);
  Call(m_pView, "vomu_cef_clearcache()");
  Settle(3);
  EXPECT_EQ(Config("LocalTemp", "cache"), "<none>");
  EXPECT_FALSE(g_file_test(strCache.c_str(), G_FILE_TEST_EXISTS));

  mkdir(strCache.c_str(), 0755);
  mkdir((strCache + "/sub").c_str(), 0755);
  testsupport::WriteAll(strCache + "/sub/data", "x");
  Call(m_pView, "vomu_cef_clearcache()");
  EXPECT_TRUE(Spin([&] { return Config("LocalTemp", "cache") == "1"; }));
  EXPECT_FALSE(g_file_test(strCache.c_str(), G_FILE_TEST_EXISTS));
  // WebKit keeps its website data there: the next load must still work.
  const std::string strSecondPage = "file://" + s_pRig->folder() + "/second.html";
  webkit_web_view_load_uri(m_pView, strSecondPage.c_str());
  EXPECT_TRUE(Spin([&] { return !webkit_web_view_is_loading(m_pView); }));
  EXPECT_EQ(RunPageScript(m_pView, "return typeof zelq + document.body.textContent;"), "objectpage");
  WebKitWebView* pFresh = s_pRig->OpenSecondBrowser(*m_pWnd, s_pRig->site());
  EXPECT_EQ(RunPageScript(pFresh, "localStorage.setItem('k','v'); return localStorage.getItem('k');"), "v");
}

TEST_F(ReceiverPagesTest, LoadEndSysDiagAndUpdateReachTheirServices) {
  Call(m_pView, "vomu_cef_loadend()");
  EXPECT_TRUE(Spin([&] { return NewLog().find("CommitState") != std::string::npos; }));
  EXPECT_NE(NewLog().find("ListenMouseEventThread"), std::string::npos);

  const int nBrowsers = m_pWnd->m_pHandler->GetBrowserCount();
  Call(m_pView, "vomu_cef_sysdiagstart()");
  EXPECT_TRUE(Spin([&] { return m_pWnd->m_pLoadingWnd->GetLoadingWndTabType() == TAB_SYSDIAG; }));
  EXPECT_EQ(m_pWnd->m_pLoadingWnd->m_pCallBackTestFinish, nullptr);
  EXPECT_EQ(m_pWnd->m_pLoadingWnd->m_pvoid, m_pWnd.get());
  EXPECT_EQ(m_pWnd->m_pLoadingWnd->m_cdc.m_pBank, &m_pWnd->m_pLoadingWnd->m_cdc.m_Bank);
  EXPECT_EQ(m_pWnd->m_pLoadingWnd->m_cdc.m_Bank.m_vectorUrls.size(), 1u);
  Settle(4);
  Spin([] { return false; }, 1);  // the stand-in's scan report; no gate call opens a browser
  EXPECT_EQ(m_pWnd->m_pHandler->GetBrowserCount(), nBrowsers);

  // The check finds no update configuration here; whatever it then says is
  // answered with OK.
  const guint nAnswerer = g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        GList* pList = gtk_window_list_toplevels();
        for (GList* it = pList; it != nullptr; it = it->next)
          if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
        g_list_free(pList);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  m_pWnd->m_updateWnd.m_bSilent = true;
  Call(m_pView, "vomu_cef_update()");
  EXPECT_TRUE(Spin([&] { return NewLog().find("OnAppUpdate") != std::string::npos; }));
  g_source_remove(nAnswerer);
  EXPECT_FALSE(m_pWnd->m_bUpdateAuto);
  EXPECT_FALSE(m_pWnd->m_updateWnd.m_bSilent);
}

struct PromptWatch {
  ReceiverPagesTest* pTest = nullptr;
  GtkWidget* pFirst = nullptr;
  int nRounds = 0;
  bool bSame = true;
  bool bDone = false;
};

gboolean ReceiverPagesTest::PromptRound(gpointer p) {
  auto* pWatch = static_cast<PromptWatch*>(p);
  CContextWnd* pWnd = pWatch->pTest->m_pWnd.get();
  if (pWnd->m_pExitWidget == nullptr) return G_SOURCE_CONTINUE;
  if (pWatch->pFirst == nullptr) {
    pWatch->pFirst = pWnd->m_pExitWidget;
    RunPageScript(pWatch->pTest->m_pView, "zelq.vomu_cef_close(); zelq.vomu_cef_usertype('9'); return '';");
  }
  pWatch->bSame = pWatch->bSame && pWnd->m_pExitWidget == pWatch->pFirst;
  if (Config("UserType", "type") == "9" && ++pWatch->nRounds > 5) {
    pWatch->bDone = true;
    gtk_dialog_response(GTK_DIALOG(pWnd->m_pExitWidget), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TEST_F(ReceiverPagesTest, CloseOpensOneExitPrompt) {
  PromptWatch watch;
  watch.pTest = this;
  // While the prompt runs its own loop, a second close must not open
  // another one; signals are still carried out; then the user cancels.
  const guint nTimer = g_timeout_add(100, PromptRound, &watch);
  Call(m_pView, "vomu_cef_close()");
  EXPECT_TRUE(Spin([&] { return watch.bDone && m_pWnd->m_pExitWidget == nullptr; }, 20));
  if (!watch.bDone) g_source_remove(nTimer);
  EXPECT_TRUE(watch.bSame);
  Spin([] { return false; }, 1);
  EXPECT_EQ(m_pWnd->m_pExitWidget, nullptr);  // the second close was dropped, not queued
  EXPECT_TRUE(gtk_widget_get_visible(m_pWnd->window));
}

// Sends the client's signal pszMember with the empty string and pszSecond
// on a new private connection of this process, which the caller closes
// once the receiver has seen it; nullptr without a bus.
DBusConnection* SendOnConnectionOfOurOwn(const char* pszMember, const char* pszSecond) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* pConnection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  dbus_error_free(&error);
  if (pConnection == nullptr) return nullptr;
  DBusMessage* pSignal = dbus_message_new_signal(CLIENT_DBUS_PATH, CLIENT_DBUS_INTERFACE, pszMember);
  const char* pszEmpty = "";
  dbus_message_append_args(pSignal, DBUS_TYPE_STRING, &pszEmpty, DBUS_TYPE_STRING, &pszSecond, DBUS_TYPE_INVALID);
  dbus_connection_send(pConnection, pSignal, nullptr);
  dbus_connection_flush(pConnection);
  dbus_message_unref(pSignal);
  return pConnection;
}

// dbus-send runs as a child of this process, yet it is not one of our
// renderers: its page members change nothing. "Activate" is a later
// start's, whatever program file it runs (an upgrade may have replaced
// ours): dbus-send's is obeyed, as any process of the user could start the
// client with that type itself.
TEST_F(ReceiverPagesTest, OutsideSenderIsRefusedButAnyStartMayActivate) {
  const std::string strTarget = std::string(CLIENT_DBUS_INTERFACE) + ".";
  struct {
    const char* pszMember;
    const char* pszFirst;
  } cases[] = {{"vomu_cef_maximize", "x"}, {"vomu_cef_usertype", "5"}, {"vomu_cef_login", ""},
               {"vomu_cef_clearcache", "1"}, {"vomu_cef_relogin", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszMember);
    std::string strOut;
    EXPECT_EQ(testsupport::RunProgram({"dbus-send", "--session", "--type=signal", CLIENT_DBUS_PATH,
                                       strTarget + c.pszMember, std::string("string:") + c.pszFirst, "string:"},
                                      "", &strOut, 10),
              0)
        << strOut;
  }
  // A live connection of the browser process itself is no renderer either.
  DBusConnection* pOwn = SendOnConnectionOfOurOwn("vomu_cef_login", "");
  ASSERT_NE(pOwn, nullptr);
  mkdir("cache", 0755);
  Settle(2);
  dbus_connection_close(pOwn);
  dbus_connection_unref(pOwn);
  EXPECT_EQ(State() & GDK_WINDOW_STATE_MAXIMIZED, 0);
  EXPECT_EQ(Config("Harbrow", "login"), "<none>");
  EXPECT_EQ(Config("LocalTemp", "cache"), "<none>");
  EXPECT_TRUE(g_file_test("cache", G_FILE_TEST_IS_DIR));
  EXPECT_FALSE(m_pWnd->m_bLoginState);
  EXPECT_EQ(NewLog().find("程序退出"), std::string::npos);
  EXPECT_NE(NewLog().find("页面信号来源不可信"), std::string::npos);

  gtk_widget_hide(m_pWnd->window);
  ASSERT_TRUE(Spin([&] { return !gtk_widget_get_visible(m_pWnd->window); }));
  std::string strOut;
  EXPECT_EQ(testsupport::RunProgram({"dbus-send", "--session", "--type=signal", CLIENT_DBUS_PATH,
                                     strTarget + "Activate", "string:", "string:type=9"},
                                    "", &strOut, 10),
            0);
  EXPECT_TRUE(Spin([&] { return gtk_widget_get_visible(m_pWnd->window); }));
  EXPECT_TRUE(Spin([&] { return Config("UserType", "type") == "9"; }));
}

}  // namespace
