// Page members that change the main window's state: login and the way back
// to it, the title-bar switch, the cache folder and the check window.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "ContextWnd.h"
#include "DetailedLog.h"
#include "SimpleHandler.h"
#include "Utility.h"

namespace {

// Built on each call, so every writer below reaches the same file in the program folder.
std::string ConfigFile() { return CUtility::getCurrentDirectory() + "/config.ini"; }

}  // namespace

// The flag test makes a repeated login report harmless: config.ini is written and the window
// centred once per login. OnGoLogin clears the flag and so arms this again.
void CContextWnd::OnLogin() {
  if (m_bLoginState) return;
  m_bCaption = true;
  updateButtonVisibility();
  CUtility::WritePrivateProfileString("Harbrow", "login", "1", ConfigFile());
  m_bLoginState = true;
  if (m_pHandler != nullptr) m_pHandler->m_bLoginState = true;
  // Runs from the main loop after this member has returned, not at this point.
  g_idle_add(center_window, window);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
}

// With no handler or no main browser it returns early: the title bar has changed by then, but the
// login flags and the config entry keep their values.
void CContextWnd::OnGoLogin() {
  m_bCaption = true;
  updateButtonVisibility();
  if (m_pHandler == nullptr) return;
  m_pHandler->ClearCookieMap();
  // Every pop-up goes, the last one first; the main browser stays.
  for (int i = m_pHandler->GetBrowserCount() - 1; i >= 1; --i) {
    // Counting down keeps the lower indexes valid as views are closed: with three browsers it
    // takes 2, then 1, and never 0.
    WebKitWebView* pView = m_pHandler->GetBrowser(i);
    if (pView != nullptr) m_pHandler->CloseBrowser(pView, true);
  }
  // Here 1 is a browser id, not an index as in the loop above.
  WebKitWebView* pMain = m_pHandler->GetBrowserFromId(1);
  if (pMain == nullptr) return;
  CUtility::WritePrivateProfileString("Harbrow", "login", "0", ConfigFile());
  m_bLoginState = false;
  m_pHandler->m_bLoginState = false;
  g_idle_add(restore_window_size, this);
  webkit_web_view_stop_loading(pMain);
  webkit_web_view_load_uri(pMain, m_strCurPath.c_str());
}

void CContextWnd::OnClearCache(const char* pszForce) {
  const std::string strCache = CUtility::getCurrentDirectory() + "/cache";
  // "1" clears even without a cache folder. "0", or text with no leading number, needs the folder
  // to exist. The argument must not be null.
  if (atoi(pszForce) == 0 && !g_file_test(strCache.c_str(), G_FILE_TEST_IS_DIR)) return;
  CUtility::WritePrivateProfileString("LocalTemp", "cache", "1", ConfigFile());
  CUtility::DeleteDirFile(strCache);
}

void CContextWnd::OnCaption(const char* pszFlag) {
  if (atoi(pszFlag) == 0) {
    m_bCaption = false;
    updateButtonVisibility();
    printf("web caption no\n");
  } else {
    m_bCaption = true;
    updateButtonVisibility();
    printf("web caption yes\n");
  }
  printf("updatebutton end!\n");
}

void CContextWnd::OnSysDiagStart() {
  if (m_pLoadingWnd == nullptr) m_pLoadingWnd = new CLoadingWnd(window);
  // A closed window whose pass still runs counts as open.
  if (m_pLoadingWnd->m_pLoadingWindow != nullptr || m_pLoadingWnd->IsPassRunning()) {
    FLOW_LOG(LOG_INFO, "检测修复窗口已存在");
    return;
  }
  m_pLoadingWnd->m_pCallBackTestFinish = nullptr;
  m_pLoadingWnd->SetLoadingWndTabType(TAB_SYSDIAG);
  // The bank list is emptied and refilled before InitAllTestItem, which builds its items from it.
  // A failed load is only logged and the check still goes on.
  m_pLoadingWnd->m_cdc.m_Bank.CleanUp();
  if (!m_parse.LoadBankList(&m_pLoadingWnd->m_cdc.m_Bank)) FLOW_LOG(LOG_ERROR, "LoadBankList 失败");
  m_pLoadingWnd->m_cdc.m_pBank = &m_pLoadingWnd->m_cdc.m_Bank;
  // Creates the list that InitListView fills; in the reverse order InitListView would find no list
  // and return.
  m_pLoadingWnd->InitLoadingWnd();
  m_pLoadingWnd->m_pvoid = this;
  m_pLoadingWnd->InitListView();
  m_pLoadingWnd->m_cdc.InitAllTestItem();
  m_pLoadingWnd->AllItemsScan();
}
