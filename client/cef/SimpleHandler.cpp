/*
 * Creates web views, lists the open ones and takes each out again through one close path that ends
 * the message loop after the last. The main view and pop-ups share their signal hookup and
 * OnAfterCreated, which lists them under an id. A forced close runs DoClose, then OnBeforeClose,
 * then destroys the widget. m_BrowserMutex guards the list; the lookup methods lock it themselves,
 * so a caller must not already hold it.
 */
#include "SimpleHandler.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "BrowserEngine.h"
#include "BrowserPageScope.h"
#include "PageFileInput.h"

namespace {

SimpleHandler* g_pInstance = nullptr;

// Carries a close request from a worker thread to the main loop; the idle callback owns and
// deletes it.
struct CloseAllRequest {
  SimpleHandler* pHandler;
  bool bForce;
};

gboolean CloseAllOnMainThread(gpointer data) {
  auto* pRequest = static_cast<CloseAllRequest*>(data);
  // The handler may have been destroyed while the request was queued, so its pointer is compared
  // before it is used.
  if (SimpleHandler::GetInstance() == pRequest->pHandler)
    pRequest->pHandler->CloseAllBrowsers(pRequest->bForce);
  delete pRequest;
  return G_SOURCE_REMOVE;
}

}  // namespace

// The constructing thread is recorded as the main thread, so the handler must be made on the
// thread that runs GTK.
SimpleHandler::SimpleHandler(bool use_views)
    : use_views_(use_views), m_mainThread(std::this_thread::get_id()) {
  g_pInstance = this;
  ConnectDownloads();
}

SimpleHandler::~SimpleHandler() {
  DisconnectDownloads();
  // A handler made later may have taken the slot already; it keeps it.
  if (g_pInstance == this) g_pInstance = nullptr;
  m_bLoginState = false;
}

SimpleHandler* SimpleHandler::GetInstance() { return g_pInstance; }

WebKitWebView* SimpleHandler::CreateBrowser(GtkWidget* pContainer,
                                            const std::string& strUrl) {
  GtkWidget* pWidget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", BrowserEngineContext(), "settings",
      BrowserEngineSettingsObject(), nullptr));
  WebKitWebView* pView = WEBKIT_WEB_VIEW(pWidget);
  gtk_widget_set_hexpand(pWidget, TRUE);
  gtk_widget_set_vexpand(pWidget, TRUE);
  gtk_box_pack_start(GTK_BOX(pContainer), pWidget, TRUE, TRUE, 0);
  // Signals are connected and the view is listed before loading starts, so handlers that look the
  // view up during the load find it.
  ConnectViewSignals(pView);
  gtk_widget_show(pWidget);
  OnAfterCreated(pView, nullptr);
  if (!strUrl.empty()) webkit_web_view_load_uri(pView, strUrl.c_str());
  return pView;
}

void SimpleHandler::ConnectViewSignals(WebKitWebView* pView) {
  g_signal_connect(pView, "close", G_CALLBACK(OnViewClose), this);
  g_signal_connect(pView, "notify::title", G_CALLBACK(OnViewTitle), this);
  g_signal_connect(pView, "create", G_CALLBACK(OnViewCreate), this);
  ConnectDownloadPolicy(pView);
  ConnectDevToolsSignals(pView);
  ConnectLoadSignals(pView);
  ConnectPageFileInput(pView);
}

// The related view ties the pop-up to its opener's web process. The window is built but not shown:
// that waits for "ready-to-show", so a pop-up hidden for a download before then never appears.
WebKitWebView* SimpleHandler::CreatePopup(WebKitWebView* pRelated) {
  GtkWidget* pWidget = webkit_web_view_new_with_related_view(pRelated);
  WebKitWebView* pView = WEBKIT_WEB_VIEW(pWidget);
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(pWindow), 1000, 600);
  gtk_container_add(GTK_CONTAINER(pWindow), pWidget);
  ConnectViewSignals(pView);
  g_signal_connect(pView, "ready-to-show", G_CALLBACK(OnViewReadyToShow), this);
  OnAfterCreated(pView, pWindow);
  return pView;
}

GtkWidget* SimpleHandler::OnViewCreate(WebKitWebView* pView, gpointer,
                                       gpointer pThis) {
  return GTK_WIDGET(static_cast<SimpleHandler*>(pThis)->CreatePopup(pView));
}

void SimpleHandler::OnViewReadyToShow(WebKitWebView* pView, gpointer pThis) {
  auto* self = static_cast<SimpleHandler*>(pThis);
  GtkWidget* pWindow = nullptr;
  {
    std::lock_guard<std::mutex> lock(self->m_BrowserMutex);
    for (const Browser& b : self->browser_list_)
      if (b.pView == pView && !b.bHidden) pWindow = b.pPopupWindow;
  }
  // Shown after the lock is released: GTK can run signal handlers inside this call, and one that
  // took the non-recursive mutex would deadlock.
  if (pWindow != nullptr) gtk_widget_show_all(pWindow);
}

// A pop-up that only carried a download: hidden now, and it stays hidden
// when the page would show it later.
void SimpleHandler::HidePopup(WebKitWebView* pView) {
  GtkWidget* pWindow = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_BrowserMutex);
    for (Browser& b : browser_list_)
      if (b.pView == pView && b.pPopupWindow != nullptr) {
        b.bHidden = true;
        pWindow = b.pPopupWindow;
      }
  }
  if (pWindow != nullptr) gtk_widget_hide(pWindow);
}

gboolean SimpleHandler::OnViewClose(WebKitWebView* pView, gpointer pThis) {
  // Forced, because the page has already agreed to close; an unforced close would ask it again.
  static_cast<SimpleHandler*>(pThis)->CloseBrowser(pView, true);
  return TRUE;
}

void SimpleHandler::OnViewTitle(WebKitWebView* pView, GParamSpec*, gpointer pThis) {
  const char* pszTitle = webkit_web_view_get_title(pView);
  static_cast<SimpleHandler*>(pThis)->OnTitleChange(pView, pszTitle ? pszTitle : "");
}

void SimpleHandler::OnAfterCreated(WebKitWebView* pView, GtkWidget* pPopupWindow) {
  printf("OnAfterCreated\n");
  PageScopeApplyToView(pView);
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  // Ids count up and are not reused after a close, so an old id cannot come to mean a newer
  // browser.
  browser_list_.push_back({m_nNextBrowserId++, pView, pPopupWindow, false});
}

bool SimpleHandler::DoClose(WebKitWebView*) {
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  // Counted while the closing view is still listed, so a size of 1 means it is the last.
  if (browser_list_.size() == 1) is_closing_ = true;
  return false;
}

void SimpleHandler::OnBeforeClose(WebKitWebView* pView) {
  bool bEmpty = false;
  {
    std::lock_guard<std::mutex> lock(m_BrowserMutex);
    auto it = std::find_if(browser_list_.begin(), browser_list_.end(),
                           [pView](const Browser& b) { return b.pView == pView; });
    if (it != browser_list_.end()) browser_list_.erase(it);
    bEmpty = browser_list_.empty();
  }
  if (bEmpty) {
    QuitMessageLoop();
    printf("CefQuitMessageLoop\n");
  }
}

// The standard close of one browser: the life-span callbacks, then the
// view (and a pop-up's own window) goes away.
void SimpleHandler::CloseBrowser(WebKitWebView* pView, bool force_close) {
  if (!force_close) {
    // The page's unload handlers decide; "close" comes back when allowed.
    webkit_web_view_try_close(pView);
    return;
  }
  // Read before OnBeforeClose erases the entry that holds the window.
  GtkWidget* pWindow = PopupWindowOf(pView);
  bool bListed = false;
  {
    std::lock_guard<std::mutex> lock(m_BrowserMutex);
    bListed = std::any_of(browser_list_.begin(), browser_list_.end(),
                          [pView](const Browser& b) { return b.pView == pView; });
  }
  // A view already taken off the list stops here, so a repeated close does not destroy it twice.
  if (!bListed) return;
  DoClose(pView);
  OnBeforeClose(pView);
  // Destroying a pop-up's window destroys the view inside it as well.
  gtk_widget_destroy(pWindow != nullptr ? pWindow : GTK_WIDGET(pView));
}

GtkWidget* SimpleHandler::PopupWindowOf(WebKitWebView* pView) {
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  for (const Browser& b : browser_list_)
    if (b.pView == pView) return b.pPopupWindow;
  return nullptr;
}

void SimpleHandler::OnTitleChange(WebKitWebView* pView, const char* pszTitle) {
  printf("OnTitleChange %s\n", pszTitle);
  // A pop-up's own window carries its title; the view embedded in the main
  // window sets none.
  if (!use_views_) return;
  GtkWidget* pWindow = PopupWindowOf(pView);
  if (pWindow != nullptr) gtk_window_set_title(GTK_WINDOW(pWindow), pszTitle);
}

// The index is a position in the list and shifts when an earlier browser closes; the id stays the
// same.
WebKitWebView* SimpleHandler::GetBrowser(int uIndex) {
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  if (uIndex < 0 || uIndex >= static_cast<int>(browser_list_.size())) {
    printf("GetBrowser failed\n");
    return nullptr;
  }
  return browser_list_[uIndex].pView;
}

WebKitWebView* SimpleHandler::GetBrowserFromId(int nBrowserId) {
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  for (const Browser& b : browser_list_)
    if (b.nId == nBrowserId) return b.pView;
  return nullptr;
}

int SimpleHandler::GetBrowserId(WebKitWebView* pView) {
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  for (const Browser& b : browser_list_)
    if (b.pView == pView) return b.nId;
  // Ids start at 1, so 0 can stand for a view that is not listed.
  return 0;
}

int SimpleHandler::GetBrowserCount() {
  std::lock_guard<std::mutex> lock(m_BrowserMutex);
  return static_cast<int>(browser_list_.size());
}

void SimpleHandler::CloseAllBrowsers(bool force_close) {
  printf("CloseAllBrowsers\n");
  if (std::this_thread::get_id() != m_mainThread) {
    g_idle_add(CloseAllOnMainThread, new CloseAllRequest{this, force_close});
    return;
  }
  // Closing erases entries and takes the mutex, so the loop walks a copy with the lock released.
  std::vector<Browser> copy;
  {
    std::lock_guard<std::mutex> lock(m_BrowserMutex);
    copy = browser_list_;
  }
  if (copy.empty()) {
    // With no browser left to close, OnBeforeClose would not run, so the loop is ended here.
    QuitMessageLoop();
    return;
  }
  // With browsers 1, 2 and 3 and a forced close, 3 and 2 leave the list non-empty; closing 1
  // empties it and ends the message loop.
  for (auto it = copy.rbegin(); it != copy.rend(); ++it)
    CloseBrowser(it->pView, force_close);
}
