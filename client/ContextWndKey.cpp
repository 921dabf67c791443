// The main window's side of the key watch (KeyWatch.h): its start with the
// browser, the push after each page load, and its end at exit.

#include <webkit2/webkit2.h>

#include <cstdio>

#include "ContextWnd.h"
#include "DetailedLog.h"
#include "DeviceManager.h"
#include "KeyWatch.h"
#include "SimpleHandler.h"
#include "Utility.h"

namespace {

// How long the window waits at exit for key threads still running.
constexpr int kKeyThreadExitSeconds = 5;

}  // namespace

void CContextWnd::StartUKeyListenThread() {
  FLOW_LOG(LOG_INFO, "StartUKeyListenThread");
  if (m_pKeyWatch != nullptr) m_pKeyWatch->StartUKeyListenThread();
}

void CContextWnd::CheckAboutKeyThread() {
  if (m_pKeyWatch != nullptr) m_pKeyWatch->StartCheckAboutKeyThread(LOG_ERROR);
}

void CContextWnd::QuitUkeyListenThread() {
  FLOW_LOG(LOG_INFO, "QuitUkeyListenThread");
  if (m_pKeyWatch != nullptr) m_pKeyWatch->QuitUkeyListenThread();
}

// The page's load end: first the user type, then the key state.
void CContextWnd::CommitState() {
  WebKitWebView* pView = m_pHandler != nullptr ? m_pHandler->GetBrowserFromId(1) : nullptr;
  if (pView != nullptr) {
    const int nType =
        CUtility::GetPrivateProfileInt("UserType", "type", -1, CUtility::getCurrentDirectory() + "/config.ini");
    char szScript[100] = {0};
    snprintf(szScript, sizeof(szScript), "LoginUserTypeSelect('%d');", nType);
    FLOW_LOG(LOG_INFO, "CommitState:%s", szScript);
    webkit_web_view_evaluate_javascript(pView, szScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (m_pKeyWatch != nullptr) m_pKeyWatch->StartCommitUKeyCertStateThread(LOG_INFO);
}

void CContextWnd::ReleaseKeyWatch() {
  if (m_pKeyWatch == nullptr) {
    delete m_pDevManager;
  } else if (m_pKeyWatch->WaitThreadsEnd(kKeyThreadExitSeconds)) {
    delete m_pKeyWatch;
  } else {
    // A thread still reads the key (or repairs its driver): the watch stays
    // for it until the process ends.
    FLOW_LOG(LOG_ERROR, "key threads still running at exit");
  }
  m_pKeyWatch = nullptr;
  m_pDevManager = nullptr;
}
