#pragma once
// CContextWnd: the browser process's undecorated main window and the
// coordinator of its start-up, browser, exit and D-Bus receiver.

#include <dbus/dbus.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "AboutWnd.h"
#include "BankList.h"
#include "CefSslMgr_Domain.h"
#include "FileVerifyAndIntegrity.h"
#include "LoadingWnd.h"
#include "PageSenderCheck.h"
#include "ShareMemory.h"
#include "UpdateWnd.h"
#include "parseassistconfinfo.h"

struct WatchLink;

class SimpleHandler;
typedef struct _WebKitWebView WebKitWebView;
class CDeviceManager;
class CKeyWatch;
struct _XDisplay;
struct _xEvent;

class CContextWnd {
 public:
  CContextWnd();
  ~CContextWnd();
  CContextWnd(const CContextWnd&) = delete;
  CContextWnd& operator=(const CContextWnd&) = delete;

  // Start-up gate, called by the check window on the main thread.
  static void TestFinish(void* pvoid, int nret);
  static bool CheckResHashAndReleaseWebZip(void* pThis);
  static gpointer CreateUpdateBlockThread(gpointer pThis);
  static gpointer CreateBrowserThread(gpointer pThis);
  // Unpacks "res/login.zip" of the program folder into "login/"; offered
  // for a thread, started by nothing yet.
  static gpointer ReleaseZipResourceThread(gpointer pThis);
  static int show_message_dialog(GtkWidget* parent, const char* msg, const char* caption,
                                 GtkButtonsType buttons);
  static void UseDefaultX11VisualForGtk(GtkWidget* pWidget);
  // Component re-check after a replaced bank list: rescans with the list
  // loaded anew and, when an item fails, has the main loop show
  // ComponetUpdateMessage. Offered for a thread; started by nothing yet.
  static gpointer CheckEBankComponentStateThread(gpointer pThis);
  static gboolean ComponetUpdateMessage(gpointer pThis);
  // How long the destructor waits for the check window's worker.
  static constexpr int kLoadingWndStopMs = 3000;

  // Layout and window controls.
  void updateButtonVisibility(bool bUnused = false);
  void changeButtonState(bool bMaximized);
  static gboolean center_window(gpointer pWindow);
  static gboolean restore_window_size(gpointer pThis);

  // Shows the window with all its children (offered; nothing calls it).
  void showWnd();

  // Exit.
  bool OnAppExit();
  void OnCloseBrowser();

  // D-Bus receiver.
  int InitDbs();
  // The quit has begun: later starts are told at once (the lock's ending
  // mark) and every hand-over held or sent from now on is answered as
  // ending, so that they wait for the lock and start as the client.
  void EndHandOvers();
  // The page members behind the sender check; the filter calls it for
  // signals of our own renderers only.
  void DispatchPageSignal(DBusMessage* pMessage);

  // Page dialogs and the log export.
  static gboolean file_dialog_callback(gpointer pThis);
  int ExportLog(int nType, std::string& strZipLogPath);
  int ZipLog(const std::string& strZipLogPath);
  static gboolean WebCloseWindow(gpointer pThis);
  void restart();

  std::string m_selectedfilepath;

  CShareMemory m_sharememory;  // first member: attached before everything else

  GtkBuilder* m_pbuilder = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* m_pBankNameLab = nullptr;
  GtkWidget *m_pGologinBtn = nullptr, *m_pMinBtn = nullptr, *m_pMaxBtn = nullptr,
            *m_pRestoreBtn = nullptr, *m_pCloseBtn = nullptr;
  GtkWidget *m_pBox1 = nullptr, *m_pBox2 = nullptr, *m_pBox3 = nullptr, *m_pBox4 = nullptr,
            *m_pBox5 = nullptr, *m_pBox6 = nullptr, *m_pBox7 = nullptr, *m_pBox8 = nullptr,
            *m_pBox9 = nullptr, *m_pBOX_title = nullptr, *m_pBoxTop = nullptr;
  GtkWidget *menu = nullptr, *menu_item_quit = nullptr, *menu_item_return = nullptr,
            *menu_item_checkupdate = nullptr, *menu_item_about = nullptr;
  GtkStatusIcon* status_icon = nullptr;

  bool m_bLoginState = false;
  bool m_bCaption = true;
  bool m_bVomuCustomLogin = false;
  SimpleHandler* m_pHandler = nullptr;
  DBusConnection* m_pconnection = nullptr;
  cparseassistconfinfo m_parse;
  pthread_t m_pUpdatetid{};
  pthread_mutex_t m_pCheckUpdateMutex;
  CUpdateWnd m_updateWnd;
  CLoadingWnd* m_pLoadingWnd = nullptr;
  CAboutWnd* m_pAboutWnd = nullptr;
  CFileVerifyAndIntegrity* m_pFileVAI = nullptr;
  std::string m_strCurPath;
  std::string m_strDbusInterface;
  std::string m_strGetLocalFilePathSenmName;
  CBank* m_pBank = nullptr;
  CDeviceManager* m_pDevManager = nullptr;  // USB-key plug watch
  CKeyWatch* m_pKeyWatch = nullptr;  // key state and its push (owns m_pDevManager)
  CefSslMgrDomain m_CefSsl;  // writer of "ssltype.db", with its own bank list copy

  static std::string s_strUrl;
  static bool s_bBringsType;  // this start was given a user type
  // The pending notice of a program folder set aside (PendingFolderNotice);
  // empty: none.
  static std::string s_strFolderNotice;
  // Shows it in a box (before any other box of the start); answered, not
  // ended by a signal, it is no longer pending.
  static void ShowFolderNotice(GtkWidget* pParent);
  static int n_SslDs;

  double m_dfScale = 1.0;
  bool m_bUpdateAuto = true;
  bool m_bDebuggable = false;
  bool m_bInitOk = true;
  GtkWidget* m_pExitWidget = nullptr;
  int m_ncaptionHeight = 40;
  int m_nborderWidth = 4;
  // Where the restore button puts the window back, and whether it has been
  // used once (the first restore also re-shows the window).
  int m_nRestoreX = 0;
  int m_nRestoreY = 0;
  int m_nRestoreButtonTimes = 0;

 private:
  void BuildWindow();
  void BuildTrayIcon();
  void StartSequence();
  void DamagedResourcePrompt();
  void OpenBrowser();
  void StartUpdateThread();
  int RunExitPrompt();
  bool ConfirmWhileDownloading();

  // Services that other parts of the client fill in; each keeps its place
  // in the start and stop order.
  void InitDomainPortSslState();
  void InitializeUKEYInfo();
  void StartUKeyListenThread();
  void ListenFocusEventThread();
  void CheckAboutKeyThread();
  void QuitListenFocus();
  void QuitUkeyListenThread();
  void ListenMouseEventThread();
  void CommitState();
  // Ends the key threads (a few seconds at most) before the window goes.
  void ReleaseKeyWatch();

  void ConnectWindowSignals();
  static gboolean CreateBrowserOnMainThread(gpointer pThis);

  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure* pEvent, gpointer pThis);
  static gboolean on_focus_in_event(GtkWidget*, GdkEventFocus*, gpointer pThis);
  static gboolean on_focus_out_event(GtkWidget*, GdkEventFocus*, gpointer pThis);
  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* pEvent,
                                        gpointer pThis);
  static gboolean on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                  gpointer pThis);
  static gboolean on_enter_notify(GtkWidget* pWidget, GdkEventCrossing*, gpointer pThis);
  static void button_min_click(GtkWidget*, gpointer pThis);
  static void button_max_click(GtkWidget*, gpointer pThis);
  static void button_restore_click(GtkWidget*, gpointer pThis);
  static void set_cursor(GtkWidget* pWidget, const char* pszName);

  static void button_close_click(GtkWidget*, gpointer pThis);
  static void button_gologin_click(GtkWidget*, gpointer pThis);
  static gboolean on_window_close(GtkWidget*, GdkEvent*, gpointer pThis);
  static void on_window_destroy(GtkWidget*, gpointer pThis);
  static void menu_close_window(GtkWidget*, gpointer pThis);
  static void return_to_main(GtkWidget*, gpointer pThis);
  static void tray_checkupdate(GtkWidget*, gpointer pThis);
  static void show_aboutwnd(GtkWidget*, gpointer pThis);
  static gboolean tray_icon_on_left_click(GtkStatusIcon*, GdkEventButton* pEvent,
                                          gpointer pThis);
  static gboolean tray_icon_on_right_click(GtkStatusIcon*, GdkEventButton* pEvent,
                                           gpointer pThis);
  static void on_custom_message(GtkWidget*, gpointer pszMessage, gpointer pThis);

  static DBusHandlerResult receive_message_from_dbus(DBusConnection* pConnection,
                                                     DBusMessage* pMessage, void* pThis);
  // A later start's "Activate", carried out once the window shows its page
  // (browser 1 exists) and no exit prompt is up: until then (the start-up
  // check, a first start's box, the forced update, the exit prompt) it is
  // held, its start told so (ActivateHeld), and nothing is shown over what
  // the user is answering.
  void CarryOutActivate(DBusMessage* pActivate);
  void OnActivate(const char* pszUrl, DBusMessage* pActivate, bool bTypeOvertaken = false,
                  bool bUrlOvertaken = false);
  // Browser 1's first load has begun (or no browser comes): the held
  // hand-overs are carried out.
  void ShowPageAndHandOvers();
  // Carries out the held hand-overs while the page shows (or the browser
  // is being made) and no exit prompt holds them.
  void CarryOutHeldActivates();
  // Browser 1 is being made: a URL handed over now is its first load
  // (m_strFirstUrl), never begun after another and put in its place.
  bool m_bMakingBrowser = false;
  std::string m_strFirstUrl;
  // A hand-over whose URL browser 1 was asked to load: its start is
  // answered once WebKit reports that load begun in the view (the view's
  // URI then is strUrl as asked, or strUri as WebKit wrote it when asked),
  // told the truth if the view's web process ends first, told it was
  // overtaken if a later start's URL takes its place.
  struct AwaitedLoad {
    DBusMessage* pActivate;
    bool bTypeOvertaken;
    std::string strUrl;
    std::string strUri;  // empty while the view is being made
  };
  std::deque<AwaitedLoad> m_deqAwaitedLoads;
  void AwaitLoad(WebKitWebView* pView, const char* pszUrl, DBusMessage* pActivate, bool bTypeOvertaken);
  void AnswerAwaitedLoads(const char* pszError, const char* pszText, bool bUrlOvertaken = false);
  // Browser 1 made with its first load asked: its loads and its web
  // process are followed.
  void WatchPageView(WebKitWebView* pView);
  static void OnPageLoadChanged(WebKitWebView* pView, int nLoadEvent, gpointer pThis);
  // The first load has begun: the held hand-overs are carried out from
  // the main loop, not inside WebKit's signal.
  static gboolean ShowPageOnIdle(gpointer pThis);
  guint m_nShowPageIdle = 0;
  // Takes what later starts sent so far from the bus connection (held
  // until now), before browser 1 is made.
  void TakeHandOversSentSoFar();
  static void OnPageProcessEnded(WebKitWebView* pView, int nReason, gpointer pThis);
  // The box now up is one whose every answer ends or restarts the client:
  // the starts held so far are told so again.
  void HoldHandOversUntilEnd();
  // An "Activate" that comes while the client ends is answered so, one
  // that comes before the page shows or while the exit prompt is up is
  // held and its start told; true for both. Else it is to be carried out.
  bool HoldOrEndActivate(DBusMessage* pActivate);
  // Those to be carried out wait until the input queued before them has
  // been taken (an idle of the main loop just below the window system's
  // events): a click the user gave before the later start began (the
  // restart, the close button) goes first, and a quit or the exit prompt
  // it begins ends or holds them.
  void CarryOutActivatesAfterQueuedInput();
  static gboolean CarryOutQueuedActivates(gpointer pThis);
  std::deque<DBusMessage*> m_deqQueuedActivates;
  guint m_nQueuedActivatesIdle = 0;
  // The exit prompt, or the question after it, was declined: the
  // hand-overs it held are carried out.
  void GiveUpExit();
  std::deque<DBusMessage*> m_deqHeldActivates;
  bool m_bShowsPage = false;
  // The exit prompt is up, or confirmed and the quit still to come.
  bool m_bExitAsked = false;
  bool m_bHandOversEnded = false;
  // When the start whose type, and the one whose page, the client shows
  // began: the client's own start when it brought them, else 0; then that
  // of each later start carried out that brought one. A later start that
  // began before it changes neither; a start that brings neither (the
  // menu entry, the client's own restart) changes nothing.
  unsigned long long m_nTypeStamp = 0;
  unsigned long long m_nUrlStamp = 0;
  // A box whose every answer ends or restarts the client is up (the first
  // start's box, then the forced update): what it holds is carried out only
  // if the client goes on after all.
  bool m_bHoldsUntilEnd = false;
  WebKitWebView* BrowserOfPage(int nPageId);
  void OnLogin();
  void OnGoLogin();
  void OnClearCache(const char* pszForce);
  void OnCaption(const char* pszFlag);
  void OnSysDiagStart();
  // strTag: the answer semaphore the waiting renderer made (ChannelNames.h).
  void OnGetLocalFilePath(const std::string& strTag);
  void OnExportLog();
  void OnExportLogEx(DBusMessage* pMessage, const char* pszType);
  static gboolean GetLocalFilePathOnIdle(gpointer pRequest);
  static gboolean ExportLogOnIdle(gpointer pRequest);

  CPageSenderCheck m_senderCheck;
  bool m_bMouseWatchRunning = false;

  // Focus watch and mouse watch: threads with X connections of their own,
  // each reaching the window through its link (WatchLink.h).
  static void* FocusWatchMain(void* pLink);
  static gboolean FocusToPage(gpointer pThis);
  void JoinFocusWatch();
  static void* MouseWatchMain(void* pLink);
  static gboolean PresentOnIdle(gpointer pThis);
  static gboolean MoveOnIdle(gpointer pThis);
  static void StopMouseWatch(_XDisplay* pDisplay);
  void JoinMouseWatch();

 public:
  // 1 when the top-level window under the pointer is xWindow's own.
  static int is_mouse_in_window(_XDisplay* pDisplay, unsigned long xWindow);
  // A pointer event recorded by the mouse watch, on its thread.
  void OnRecordedEvent(const _xEvent& event);
  // The focus watch's stop flag (under m_ListenFocusMutex).
  bool FocusWatchExitAsked();

 private:
  unsigned long m_xMainWindow = 0;
  pthread_t m_pthListenFocusEvent{};
  bool m_bFocusWatchStarted = false;
  std::shared_ptr<WatchLink> m_pFocusLink;
  std::shared_ptr<WatchLink> m_pMouseLink;
  bool m_bListenFocusExit = false;
  pthread_mutex_t m_ListenFocusMutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_t m_pthListenMouseEvent{};
  bool m_bMouseWatchStarted = false;
  std::atomic<bool> m_bMouseWatchStop{false};
  std::atomic<bool> m_bMouseWatchDone{false};
  _XDisplay* m_pMouseQuery = nullptr;
  // Drag by the page's top strip: the mouse watch's own state, and the
  // place it asks the main thread to move the window to.
  bool m_bStartMove = false;
  GdkPoint m_StartPt{0, 0};
  std::atomic<int> m_nMoveX{0};
  std::atomic<int> m_nMoveY{0};
  // The window's GDK scale (device pixels per GTK unit): the recorded
  // events and the X server speak device pixels, the caption height and
  // gtk_window_move GTK units. Kept current by the main thread.
  std::atomic<int> m_nWindowScale{1};
  static void OnScaleFactorChanged(GtkWidget* pWidget, GParamSpec*, gpointer pThis);
  gulong m_nScaleHandler = 0;

  gulong m_nDestroyHandler = 0;
};
