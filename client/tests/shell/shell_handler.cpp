// The browser list over real WebKit views: ids, pop-ups joining and leaving,
// the close of all browsers from another thread ending the message loop.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "BrowserEngine.h"
#include "SimpleApp.h"
#include "SimpleHandler.h"
#include "TestSupport.h"
#include "Wait.h"
#include "XSession.h"

using testdesktop::XSession;

namespace {

// Runs the message loop until it quits, ending it after nSeconds at most;
// true when the time limit had to end it.
bool RunMessageLoopWithGuard(int nSeconds) {
  bool bGuardFired = false;
  guint nGuard = g_timeout_add_seconds(
      nSeconds,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        QuitMessageLoop();
        return G_SOURCE_REMOVE;
      },
      &bGuardFired);
  RunMessageLoop();
  if (!bGuardFired) g_source_remove(nGuard);
  return bGuardFired;
}

class HandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pX = new XSession(false);
    ASSERT_TRUE(s_pX->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    s_pPages = new testsupport::ScratchDir("harbrow-handler");
    s_strPages = s_pPages->path();
    BrowserEngineSettings settings;
    settings.strProgramFolder = HARBROW_BIN_DIR;
    settings.strCachePath = s_strPages + "/cache";
    settings.strUserAgent = DefaultUserAgent();
    static SimpleApp app;
    ASSERT_TRUE(BrowserEngineInitialize(settings, &app));
    // Pages of this test open their pop-up without a click.
    webkit_settings_set_javascript_can_open_windows_automatically(
        BrowserEngineSettingsObject(), TRUE);
  }
  static void TearDownTestSuite() {
    BrowserEngineShutdown();
    delete s_pPages;
    delete s_pX;
  }

  static std::string Page(const std::string& strName, const std::string& strBody) {
    const std::string strPath = s_strPages + "/" + strName;
    testsupport::WriteAll(strPath, "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" +
                                       strBody + "</head><body></body></html>");
    return "file://" + strPath;
  }

  static XSession* s_pX;
  static testsupport::ScratchDir* s_pPages;
  static std::string s_strPages;
};

XSession* HandlerTest::s_pX = nullptr;
testsupport::ScratchDir* HandlerTest::s_pPages = nullptr;
std::string HandlerTest::s_strPages;

TEST_F(HandlerTest, EmptyListAnswersNothing) {
  SimpleHandler handler(true);
  EXPECT_EQ(SimpleHandler::GetInstance(), &handler);
  testing::internal::CaptureStdout();
  EXPECT_EQ(handler.GetBrowser(0), nullptr);
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("GetBrowser failed"), std::string::npos);
  EXPECT_EQ(handler.GetBrowserFromId(1), nullptr);
  EXPECT_EQ(handler.GetBrowserCount(), 0);
  SimpleApp app;
  EXPECT_EQ(app.GetDefaultClient(), &handler);
}

TEST_F(HandlerTest, PopupsJoinWithTheNextIdAndLeaveOnClose) {
  const std::string strPopup =
      Page("popup.html", "<title>popup title</title><script>setTimeout(function(){"
                         "window.close();}, 1500);</script>");
  const std::string strMain = Page(
      "main.html", "<title>main</title><script>window.onload=function(){window.open('" +
                       strPopup + "', 'p', 'width=300,height=200');};</script>");

  SimpleHandler handler(true);
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(pWindow), pBox);
  gtk_widget_show_all(pWindow);
  WebKitWebView* pMain = handler.CreateBrowser(pBox, strMain);
  ASSERT_NE(pMain, nullptr);
  EXPECT_EQ(handler.GetBrowserId(pMain), 1);
  EXPECT_EQ(handler.GetBrowser(0), pMain);

  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return handler.GetBrowserCount() == 2; }, 20));
  WebKitWebView* pPopup = handler.GetBrowserFromId(2);
  ASSERT_NE(pPopup, nullptr);
  EXPECT_EQ(handler.GetBrowser(1), pPopup);
  // A pop-up's own window carries the page title; the main window none.
  GtkWidget* pPopupWindow = gtk_widget_get_toplevel(GTK_WIDGET(pPopup));
  ASSERT_TRUE(testdesktop::SpinMainContext(
      [&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(pPopupWindow)), "popup title") == 0; },
      20));
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(pWindow)), nullptr);

  // The pop-up closes itself; the main browser stays and keeps id 1.
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return handler.GetBrowserCount() == 1; }, 20));
  EXPECT_EQ(handler.GetBrowserFromId(2), nullptr);
  EXPECT_EQ(handler.GetBrowserFromId(1), pMain);

  // Closing all from a worker thread is queued to the main thread, and the
  // last close ends the message loop.
  std::thread worker([&] { handler.CloseAllBrowsers(true); });
  worker.join();
  EXPECT_EQ(handler.GetBrowserCount(), 1);
  EXPECT_FALSE(RunMessageLoopWithGuard(20));
  EXPECT_EQ(handler.GetBrowserCount(), 0);
  EXPECT_EQ(handler.GetBrowserFromId(1), nullptr);
  gtk_widget_destroy(pWindow);
}

// Without force the page has its say first (no unload handler here), then
// the view closes through its own close signal.
TEST_F(HandlerTest, UnforcedCloseGoesThroughThePage) {
  SimpleHandler handler(true);
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(pWindow), pBox);
  gtk_widget_show_all(pWindow);
  WebKitWebView* pView =
      handler.CreateBrowser(pBox, Page("plain.html", "<title>plain</title>"));
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return !webkit_web_view_is_loading(pView); }, 20));
  handler.CloseAllBrowsers(false);
  EXPECT_FALSE(RunMessageLoopWithGuard(20));
  EXPECT_EQ(handler.GetBrowserCount(), 0);
  gtk_widget_destroy(pWindow);
}

}  // namespace
