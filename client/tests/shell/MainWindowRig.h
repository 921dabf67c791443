#pragma once
// An in-process main window on a private display with openbox: the test
// program is the browser process, its program folder a scratch folder with
// the web-process extension, a bank list whose main site is a local page,
// and the flow log under log/. The window's browser has loaded the main site.
// Further http(s) sites of the bank list (vecOtherSites) are bank origins:
// the pages reach them across origins without CORS checks.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "BrowserEngine.h"
#include "ContextWnd.h"
#include "FlowLogText.h"
#include "PageScript.h"
#include "SimpleApp.h"
#include "SimpleHandler.h"
#include "TestSupport.h"
#include "Wait.h"
#include "XSession.h"
#include "xlog.h"

class MainWindowRig {
 public:
  // strMoreBankXml: further lists of the bank list (USB keys, sites);
  // strStartPage: the start page's text instead of a plain page;
  // vecOtherSites: further Url entries of the bank list.
  explicit MainWindowRig(const std::string& strMoreBankXml = "", const std::string& strStartPage = "",
                         const std::vector<std::string>& vecOtherSites = {}) {
    m_pX = std::make_unique<testdesktop::XSession>(true);
    if (!m_pX->ok() || !gtk_init_check(nullptr, nullptr)) return;
    m_pFolder = std::make_unique<testsupport::ScratchDir>("harbrow-receiver");
    m_strFolder = m_pFolder->path();
    if (chdir(m_strFolder.c_str()) != 0) return;
    symlink(HARBROW_BIN_DIR "/webext", (m_strFolder + "/webext").c_str());
    const std::string strPage = "<!DOCTYPE html><html><head><title>t</title></head><body>page</body></html>";
    testsupport::WriteAll("start.html", strStartPage.empty() ? strPage : strStartPage);
    testsupport::WriteAll("second.html", strPage);
    m_strSite = "file://" + m_strFolder + "/start.html";
    std::string strOtherUrls;
    for (size_t i = 0; i < vecOtherSites.size(); ++i)
      strOtherUrls += "<Url><SiteId>Other" + std::to_string(i) + "</SiteId><SiteName>o</SiteName><SiteUrl>" +
                      vecOtherSites[i] + "</SiteUrl></Url>";
    const std::string strBankList =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID>"
        "<BankName>Marovia</BankName><Urls><Url><SiteId>MainSite</SiteId><SiteName>m"
        "</SiteName><SiteUrl>" + m_strSite + "</SiteUrl></Url>" + strOtherUrls + "</Urls>" + strMoreBankXml +
        "</BankList>";
    testsupport::WriteAll("ebankconf05.xml", testsupport::OpensslSm4Encrypt(strBankList, HARBROW_TEST_FILE_KEY));
    mkdir("log", 0755);
    xlog_init((m_strFolder + "/log").c_str(), "harbrow", false, nullptr);
    BrowserEngineSettings settings;
    settings.strProgramFolder = m_strFolder;
    // The cache folder that the page may clear is also WebKit's data folder.
    settings.strCachePath = m_strFolder + "/cache";
    settings.strUserAgent = DefaultUserAgent();
    static SimpleApp app;
    m_bOk = BrowserEngineInitialize(settings, &app);
  }

  bool ok() const { return m_bOk; }
  const std::string& folder() const { return m_strFolder; }
  const std::string& site() const { return m_strSite; }
  std::string FlowLog() const { return FlowLogText(m_strFolder + "/log", "harbrow"); }

  // A main window whose browser 1 shows the main site with the page object.
  std::unique_ptr<CContextWnd> OpenWindow() {
    auto pWnd = std::make_unique<CContextWnd>();
    EXPECT_TRUE(testdesktop::SpinMainContext(
        [&] {
          WebKitWebView* pView = pWnd->m_pHandler->GetBrowserFromId(1);
          return pView != nullptr && !webkit_web_view_is_loading(pView) &&
                 gtk_widget_get_mapped(pWnd->window);
        },
        30));
    WebKitWebView* pView = pWnd->m_pHandler->GetBrowserFromId(1);
    if (pView != nullptr) {
      EXPECT_EQ(RunPageScript(pView, "return typeof zelq;"), "object");
    }
    return pWnd;
  }

  // A further browser of the window's handler (ids 2, 3, ...) in a window
  // of its own, loaded.
  WebKitWebView* OpenSecondBrowser(CContextWnd& wnd, const std::string& strUrl) {
    GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(pWindow), pBox);
    gtk_widget_show_all(pWindow);
    WebKitWebView* pView = wnd.m_pHandler->CreateBrowser(pBox, strUrl);
    EXPECT_TRUE(testdesktop::SpinMainContext([&] { return !webkit_web_view_is_loading(pView); }, 30));
    EXPECT_EQ(RunPageScript(pView, "return typeof zelq;"), "object");
    return pView;
  }

 private:
  std::unique_ptr<testdesktop::XSession> m_pX;
  std::unique_ptr<testsupport::ScratchDir> m_pFolder;
  std::string m_strFolder, m_strSite;
  bool m_bOk = false;
};
