#pragma once
// SimpleHandler: the one browser client of the browser process. It creates
// the WebKit views, keeps the list of open browsers (the main view and every
// pop-up, each with its own id counting from 1), and ends the message loop
// when the last one has closed.

#include <gtk/gtk.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

class SimpleHandler {
 public:
  explicit SimpleHandler(bool use_views);
  ~SimpleHandler();
  SimpleHandler(const SimpleHandler&) = delete;
  SimpleHandler& operator=(const SimpleHandler&) = delete;

  // The handler made last and not yet destroyed, or null.
  static SimpleHandler* GetInstance();

  // Main thread: creates a view inside pContainer and starts loading strUrl.
  WebKitWebView* CreateBrowser(GtkWidget* pContainer, const std::string& strUrl);

  // Views are used on the main thread only; worker threads ask for them
  // only to queue idle callbacks. Null when there is no such browser.
  WebKitWebView* GetBrowser(int uIndex);
  WebKitWebView* GetBrowserFromId(int nBrowserId);
  int GetBrowserId(WebKitWebView* pView);
  int GetBrowserCount();

  // Closes every browser, the last one first; with force_close the pages'
  // unload handlers do not get a say. From a worker thread the close is
  // queued to the main thread.
  void CloseAllBrowsers(bool force_close);

  // Closes one browser; with force_close at once, otherwise the page's
  // unload handlers decide.
  void CloseBrowser(WebKitWebView* pView, bool force_close);

  // Forgets the cookies kept for the pages (back to the login page).
  void ClearCookieMap();

  bool IsDownLoading() const { return m_bDownloading; }

  bool m_bLoginState = false;

  // Life span and display, called from the views' signals.
  void OnAfterCreated(WebKitWebView* pView, GtkWidget* pPopupWindow);
  bool DoClose(WebKitWebView* pView);
  void OnBeforeClose(WebKitWebView* pView);
  void OnTitleChange(WebKitWebView* pView, const char* pszTitle);

 private:
  struct Browser {
    int nId;
    WebKitWebView* pView;
    GtkWidget* pPopupWindow;  // own window of a pop-up, null for the main view
  };

  void ConnectViewSignals(WebKitWebView* pView);
  WebKitWebView* CreatePopup(WebKitWebView* pRelated);
  GtkWidget* PopupWindowOf(WebKitWebView* pView);

  static gboolean OnViewClose(WebKitWebView* pView, gpointer pThis);
  static void OnViewTitle(WebKitWebView* pView, GParamSpec*, gpointer pThis);
  static GtkWidget* OnViewCreate(WebKitWebView* pView, gpointer pAction, gpointer pThis);
  static void OnViewReadyToShow(WebKitWebView* pView, gpointer pThis);

  bool use_views_;
  std::vector<Browser> browser_list_;
  bool is_closing_ = false;
  int m_nNextBrowserId = 1;
  bool m_bDownloading = false;
  std::mutex m_BrowserMutex;
  std::thread::id m_mainThread;  // the GTK main thread, where views live
};
