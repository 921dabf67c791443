#pragma once
// SimpleHandler: the one browser client of the browser process. It creates
// the WebKit views, keeps the list of open browsers (the main view and every
// pop-up, each with its own id counting from 1), and ends the message loop
// when the last one has closed. It also runs the downloads
// (SimpleHandlerDownload.cpp) and the DevTools entries of the context menu
// and the keys (SimpleHandlerDevTools.cpp).

#include <gtk/gtk.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitContextMenu WebKitContextMenu;

// Commands of the context menu's DevTools entries.
enum client_menu_ids {
  CLIENT_ID_SHOW_DEVTOOLS = 26500,
  CLIENT_ID_CLOSE_DEVTOOLS = 26501,
  CLIENT_ID_INSPECT_ELEMENT = 26502,
};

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

  // True while at least one download runs (from its start to its end,
  // whether it completed, was cancelled or failed).
  bool IsDownLoading() const { return !m_Downloads.empty(); }

  // Where a download is offered: the user's download folder ("下载" on
  // Kylin, "Downloads" elsewhere) and the last path segment of file_name.
  static std::string GetDownloadPath(const std::string& file_name);
  void SetLastDownloadFile(const std::string& fileName);
  std::string GetLastDownloadFile() const { return m_LastDownloadFile; }

  // DevTools of a view, in a window of their own.
  void ShowDevTools(WebKitWebView* pView);
  void CloseDevTools(WebKitWebView* pView);

  // Closes one browser; with force_close at once, otherwise the page's
  // unload handlers decide.
  void CloseBrowser(WebKitWebView* pView, bool force_close);

  // Forgets the cookies kept for the pages (back to the login page).
  void ClearCookieMap();

  bool m_bLoginState = false;

  // Life span and display, called from the views' signals.
  void OnAfterCreated(WebKitWebView* pView, GtkWidget* pPopupWindow);
  bool DoClose(WebKitWebView* pView);
  void OnBeforeClose(WebKitWebView* pView);
  void OnTitleChange(WebKitWebView* pView, const char* pszTitle);

  // Downloads, from the engine's download signals.
  void OnDownloadStarted(WebKitDownload* pDownload);
  void OnBeforeDownload(WebKitDownload* pDownload, const std::string& suggested_name);
  void OnDownloadEnded(WebKitDownload* pDownload);

  // Context menu and keys, from the views' signals; true when the client
  // took the event (no menu, or the page does not see the key).
  bool OnBeforeContextMenu(WebKitWebView* pView, WebKitContextMenu* pModel);
  bool OnContextMenuCommand(WebKitWebView* pView, int command_id);
  bool OnPreKeyEvent(WebKitWebView* pView, const GdkEventKey* pEvent);

  // Loading (SimpleHandlerLoad.cpp). The engine runs as with the Chrome
  // runtime on: it shows its own pages for failed loads.
  static bool IsChromeRuntimeEnabled();
  // A failed main-frame load: true when the client showed its own page.
  bool OnLoadError(WebKitWebView* pView, const std::string& strFailedUrl, const GError* pError);
  // A resource of the view's page ended with nErrorCode (0: loaded). An
  // https resource refused for its certificate (-200 to -202) is loaded
  // once more as the main frame, at most once per URL and page.
  void OnResourceLoadComplete(WebKitWebView* pView, const std::string& strUrl, int nErrorCode);
  // For -200 to -202: the certificate error page in the view's main frame.
  void LoadErrorPage(WebKitWebView* pView, const std::string& failed_url, int error_code,
                     const std::string& error_text);

 private:
  struct Browser {
    int nId;
    WebKitWebView* pView;
    GtkWidget* pPopupWindow;  // own window of a pop-up, null for the main view
    bool bHidden;             // a pop-up that carried a download stays hidden
  };

  void ConnectViewSignals(WebKitWebView* pView);
  WebKitWebView* CreatePopup(WebKitWebView* pRelated);
  GtkWidget* PopupWindowOf(WebKitWebView* pView);
  void HidePopup(WebKitWebView* pView);
  void ConnectDownloads();
  void DisconnectDownloads();
  void ConnectDownloadPolicy(WebKitWebView* pView);
  bool IsRunning(WebKitDownload* pDownload) const;
  // Takes a download out of the running ones; false when it was not there.
  bool ForgetDownload(WebKitDownload* pDownload);
  static void OnDownloadGone(gpointer pThis, GObject* pGone);
  void ConnectDevToolsSignals(WebKitWebView* pView);
  void ConnectLoadSignals(WebKitWebView* pView);

  static gboolean OnViewClose(WebKitWebView* pView, gpointer pThis);
  static void OnViewTitle(WebKitWebView* pView, GParamSpec*, gpointer pThis);
  static GtkWidget* OnViewCreate(WebKitWebView* pView, gpointer pAction, gpointer pThis);
  static void OnViewReadyToShow(WebKitWebView* pView, gpointer pThis);

  bool use_views_;
  std::vector<Browser> browser_list_;
  bool is_closing_ = false;
  int m_nNextBrowserId = 1;
  std::vector<WebKitDownload*> m_Downloads;  // running: started, not yet ended
  std::string m_LastDownloadFile;
  gulong m_nDownloadStarted = 0;  // the web context's download-started handler
  std::mutex m_BrowserMutex;
  std::thread::id m_mainThread;  // the GTK main thread, where views live
};
