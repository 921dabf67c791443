/*
 * Builds the client's main window and tray icon and drives the start: the resource check, the item
 * scan, then the browser and the update check. The scan reports to TestFinish, which opens the
 * browser or begins a repair pass. Update checks run on a detached thread that passes its outcome
 * to the main loop through idle callbacks, with a mutex admitting one check at a time. The
 * destructor takes things down in a fixed order: first the threads that use the object, then the
 * bank list and child windows, then the bus connection, the shared memory and the GTK objects.
 */
#include "ContextWnd.h"

#include <gdk/gdkx.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "BrowserPageScope.h"
#include "ChannelNames.h"
#include "ClientDefine.h"
#include "DetailedLog.h"
#include "DeviceManager.h"
#include "ExitSignals.h"
#include "KeyWatch.h"
#include "ModalDialogs.h"
#include "ProgramFolder.h"
#include "ScreenResolution.h"
#include "SimpleHandler.h"
#include "StartupArgs.h"
#include "Utility.h"
#include "Webdebugable.h"

// The constructor reads the URL, the type flag and the folder notice, so they have to be set
// before the window object is made.
std::string CContextWnd::s_strUrl;
bool CContextWnd::s_bBringsType = false;
std::string CContextWnd::s_strFolderNotice;
int CContextWnd::n_SslDs = 0;

CContextWnd::CContextWnd() {
  m_pBank = new CBank();
  m_strDbusInterface = CLIENT_DBUS_INTERFACE;
  // The answer semaphore's name before the tag each request brings.
  m_strGetLocalFilePathSenmName = CLIENT_SEM_GET_LOCAL_FILE_PATH;
  // Must be ready before the resource check below: its failure path can start the update thread
  // from inside this constructor.
  pthread_mutex_init(&m_pCheckUpdateMutex, nullptr);

  m_sharememory.InitUKeyInfoShareMemory();
  m_sharememory.InitCookieInfoShareMemory();
  m_sharememory.InitLocalFilePathShareMemory();
  m_sharememory.InitShareMemoryMulString();
  m_sharememory.InitShareMemoryBrowserErrorShareMemory();

  m_pHandler = new SimpleHandler(true);
  // The type and the first page this start brought: a later start that
  // began before it changes neither. One that brought none (the menu
  // entry, the restart) decides nothing.
  const unsigned long long nOwnStamp = ReadStartStampArgument(StartStampArgument().c_str());
  if (s_bBringsType) m_nTypeStamp = nOwnStamp;
  if (!s_strUrl.empty()) m_nUrlStamp = nOwnStamp;
  m_bCaption = true;
  m_bVomuCustomLogin = false;

  BuildWindow();
  BuildTrayIcon();
  // The receiver comes up before the first box and before the resource
  // check: a later start waits for it to take its user type and URL.
  InitDbs();
  // Before any other box: a start from the menu has no standard error for
  // the user to read.
  ShowFolderNotice(window);

  // A failure ends the constructor early with a usable object: StartSequence has not run, so
  // m_pLoadingWnd and the key watch are still null and the update path is the one way on.
  if (!m_parse.LoadBankList(m_pBank)) {
    DamagedResourcePrompt();
    return;
  }
  PageScopeAddBank(*m_pBank);
  PageScopeAddStartUrl(s_strUrl);
  CSite* pMainSite = m_parse.GetBankSite("MainSite");
  if (pMainSite != nullptr) m_strCurPath = pMainSite->m_strSiteURL;
  CWebdebugable debug;
  m_bDebuggable = debug.IsDebugable();
  if (!m_bDebuggable) {
    FLOW_LOG(LOG_START_RESULT, "检测资源文件和组件");
    if (CheckResHashAndReleaseWebZip(this)) {
      FLOW_LOG(LOG_START_RESULT, "检测资源文件和组件检测完成");
    } else {
      FLOW_LOG(LOG_ERROR, "JS、HTML前端资源或组件被篡改");
      DamagedResourcePrompt();
      return;
    }
  }
  StartSequence();
}

void CContextWnd::BuildWindow() {
  const double dDpi = ScreenDpi();
  // 96 dpi counts as scale 1. At 120 dpi the scale is 1.25, and the default size set below becomes
  // 1250 by 750.
  m_dfScale = dDpi / 96.0;
  const bool bLarge = UseLargeResources(dDpi);
  const char* pszUi = bLarge ? "/res/MainWnd1.5.ui" : "/res/MainWnd.ui";
  const char* pszCss = bLarge ? "/res/mainwnd1.5.css" : "/res/mainwnd.css";
  // Picked by the same flag as the layout and style files, so that the heights used in code go
  // with the resources loaded.
  m_ncaptionHeight = bLarge ? 60 : 40;
  m_nborderWidth = bLarge ? 6 : 4;

  m_pbuilder = gtk_builder_new();
  if (!gtk_builder_add_from_resource(m_pbuilder, pszUi, nullptr))
    printf("Failed to load %s resource\n", pszUi);
  // An id the builder does not know gives null; that is how a failed load shows up at the
  // "MainWnd" lookup.
  auto widget = [this](const char* pszId) {
    return GTK_WIDGET(gtk_builder_get_object(m_pbuilder, pszId));
  };
  window = widget("MainWnd");
  if (window == nullptr) {
    // Without its builder file the window is a bare one, so that the
    // browser and the exit path still have a home.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Of the layout members this branch sets m_pBox5 alone. The title bar buttons stay null, so
    // code shared by both branches has to test them, as is done for m_pRestoreBtn.
    m_pBox5 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), m_pBox5);
  } else {
    m_pBankNameLab = widget("MainWnd_Name");
    m_pGologinBtn = widget("MainWnd_gologinbtn");
    m_pMinBtn = widget("MainWnd_minbtn");
    m_pMaxBtn = widget("MainWnd_maxbtn");
    m_pRestoreBtn = widget("MainWnd_restorebtn");
    m_pCloseBtn = widget("MainWnd_closebtn");
    m_pBox1 = widget("BOX1");
    m_pBox2 = widget("BOX2");
    m_pBox3 = widget("BOX3");
    m_pBox4 = widget("BOX4");
    m_pBox5 = widget("BOX5");
    m_pBox6 = widget("BOX6");
    m_pBox7 = widget("BOX7");
    m_pBox8 = widget("BOX8");
    m_pBox9 = widget("BOX9");
    m_pBOX_title = widget("BOX_title");
    m_pBoxTop = widget("BOX_TOP");
    gtk_label_set_text(GTK_LABEL(m_pBankNameLab), "网银客户端");
    gtk_button_set_label(GTK_BUTTON(m_pGologinBtn), "");
  }
  AddResourceCss(pszCss);
  m_updateWnd.SetParentWnd(window);

  gtk_window_set_title(GTK_WINDOW(window), "Marovia网银客户端");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(m_dfScale * 1000),
                              static_cast<int>(m_dfScale * 600));
  gtk_widget_set_size_request(window, 800, 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_get_position(GTK_WINDOW(window), &m_nRestoreX, &m_nRestoreY);
  if (m_bCaption && m_pRestoreBtn != nullptr) gtk_widget_hide(m_pRestoreBtn);

  GdkPixbuf* pIcon = gdk_pixbuf_new_from_resource("/res/harbrow.png", nullptr);
  if (pIcon != nullptr) {
    gtk_window_set_icon(GTK_WINDOW(window), pIcon);
    // The window keeps its own reference to the icon, so ours is dropped.
    g_object_unref(pIcon);
  }

  // "VOMU-message": the update dialogs end or restart the client with it.
  if (g_signal_lookup("VOMU-message", G_OBJECT_TYPE(window)) == 0) {
    g_signal_new("VOMU-message", G_OBJECT_TYPE(window), G_SIGNAL_RUN_FIRST, 0, nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
  }
  g_signal_connect(window, "VOMU-message", G_CALLBACK(on_custom_message), this);
  ConnectWindowSignals();
  // Has to come before the window is realized: a visual set later does not make GTK create the
  // window anew.
  UseDefaultX11VisualForGtk(window);
}

void CContextWnd::BuildTrayIcon() {
  GdkPixbuf* pIcon = gdk_pixbuf_new_from_resource("/res/harbrow.png", nullptr);
  // Without the picture an empty status icon is made, so the handlers below still have an object
  // to connect to.
  status_icon = pIcon ? gtk_status_icon_new_from_pixbuf(pIcon) : gtk_status_icon_new();
  if (pIcon != nullptr) g_object_unref(pIcon);
  gtk_status_icon_set_tooltip_text(status_icon, "网银客户端");
  gtk_status_icon_set_has_tooltip(status_icon, TRUE);
  gtk_status_icon_set_visible(status_icon, TRUE);
  g_signal_connect(status_icon, "button-press-event", G_CALLBACK(tray_icon_on_left_click),
                   this);
  g_signal_connect(status_icon, "button-release-event",
                   G_CALLBACK(tray_icon_on_right_click), this);
}

void CContextWnd::StartSequence() {
  FLOW_LOG(LOG_INFO, "客户端序列号: %s", CUtility::GetClientSNex().c_str());
  InitDomainPortSslState();

  m_pLoadingWnd = new CLoadingWnd(window);
  m_pLoadingWnd->InitLoadingWnd();
  m_pLoadingWnd->m_cdc.m_Bank = *m_pBank;
  // The pass reads the window's own copy: m_pBank goes first at the end.
  m_pLoadingWnd->m_cdc.m_pBank = &m_pLoadingWnd->m_cdc.m_Bank;
  // The callback and its context are set before AllItemsScan starts the pass that reports through
  // them.
  m_pLoadingWnd->m_pCallBackTestFinish = TestFinish;
  m_pLoadingWnd->m_pvoid = this;
  m_pLoadingWnd->InitListView();
  m_pLoadingWnd->m_cdc.InitAllTestItem();
  m_pLoadingWnd->AllItemsScan();

  printf("当前主进程ID：%d\n", getpid());
  InitializeUKEYInfo();
}

// The box has one button. Pressing it starts a forced update check, in which a cancel ends the
// client (see CreateUpdateBlockThread). Any other response, such as closing the box, marks the
// start as failed in m_bInitOk and ends the hand-overs.
void CContextWnd::DamagedResourcePrompt() {
  HoldHandOversUntilEnd();
  const int nResponse = show_message_dialog(
      window, "程序资源异常，点击“确认”按钮启动检查更新。", "提示", GTK_BUTTONS_OK);
  if (nResponse == GTK_RESPONSE_OK) {
    // Both flags are set before the thread starts, since it reads them.
    m_updateWnd.m_bUpdateFrist = true;
    m_bUpdateAuto = false;
    StartUpdateThread();
  } else {
    m_bInitOk = false;
    EndHandOvers();
  }
}

bool CContextWnd::CheckResHashAndReleaseWebZip(void* pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  std::vector<CFileHash> vecResFile;
  CFileVerifyAndIntegrity verifier;
  // The member verifier is preferred when there is one; otherwise the local one serves for this
  // call.
  const int nRet = (self->m_pFileVAI ? self->m_pFileVAI : &verifier)->CheckResFileHash(vecResFile);
  // Results 1 and 29 count as failure and every other value passes, 0 as well as 2.
  return nRet != 1 && nRet != 29;
}

// Results 0 and 2 lead to the browser, 1 to a repair pass, and other values change nothing. The
// callback stays set, so a result reported by the repair pass is judged here again.
void CContextWnd::TestFinish(void* pvoid, int nret) {
  auto* self = static_cast<CContextWnd*>(pvoid);
  switch (nret) {
    case 0:
    case 2:
      self->OpenBrowser();
      break;
    case 1:
      // The items are rebuilt only while no pass walks them.
      if (self->m_pLoadingWnd->IsPassRunning()) break;
      self->m_pLoadingWnd->InitListView();
      self->m_pLoadingWnd->m_cdc.InitAllTestItem();
      self->m_pLoadingWnd->AllItemScanRepair();
      break;
    default:
      break;
  }
}

void CContextWnd::OpenBrowser() {
  gtk_widget_show_all(window);
  // gtk_widget_show_all has just shown the restore button too, so it is hidden again.
  if (m_bCaption && m_pRestoreBtn != nullptr) gtk_widget_hide(m_pRestoreBtn);
  // g_thread_try_new returns null on failure where g_thread_new would abort the process. The unref
  // below gives up the handle and does not stop the thread.
  GThread* pThread = g_thread_try_new("CreateBrowserThread", CreateBrowserThread, this, nullptr);
  if (pThread != nullptr)
    g_thread_unref(pThread);
  else
    ShowPageAndHandOvers();  // no browser comes: the hand-overs get their answer all the same
  ListenFocusEventThread();
  CheckAboutKeyThread();
  StartUpdateThread();
}

void CContextWnd::StartUpdateThread() {
  if (pthread_create(&m_pUpdatetid, nullptr,
                     reinterpret_cast<void* (*)(void*)>(CreateUpdateBlockThread), this) != 0) {
    FLOW_LOG(LOG_ERROR, "Failed to create thread CreateUpdateBlockThread.");
    return;
  }
  // Nobody joins this thread; detached, it frees its resources when it ends.
  pthread_detach(m_pUpdatetid);
}

namespace {

gboolean ShowRunningCheck(gpointer pUpdateWnd) {
  static_cast<CUpdateWnd*>(pUpdateWnd)->ShowCheckUpdate();
  return G_SOURCE_REMOVE;
}

gboolean ExitOnMainThread(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  // The result of OnAppExit is not consulted: the browser is closed either way.
  self->OnAppExit();
  self->OnCloseBrowser();
  return G_SOURCE_REMOVE;
}

}  // namespace

gpointer CContextWnd::CreateUpdateBlockThread(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  // trylock instead of lock: a second request must not queue up behind a running check. It has the
  // main loop show the check already under way and returns.
  if (pthread_mutex_trylock(&self->m_pCheckUpdateMutex) != 0) {
    printf("正在检查更新,请稍后再试!\n");
    FLOW_LOG(LOG_INFO, "正在检查更新,请稍后再试!");
    g_idle_add(ShowRunningCheck, &self->m_updateWnd);
    return nullptr;
  }
  const int nRet = self->m_updateWnd.startUpdate(true, self->m_bUpdateAuto);
  FLOW_LOG(LOG_INFO, "检查更新返回结果：%d", nRet);
  if (self->m_updateWnd.m_bUserCancel) {
    printf("用户取消了更新!\n");
    FLOW_LOG(LOG_INFO, "用户取消了更新!");
    // A cancel ends the client only when the update was forced by damaged resources; after an
    // ordinary check the client carries on.
    if (self->m_updateWnd.m_bUpdateFrist) g_idle_add(ExitOnMainThread, self);
  } else {
    // Allocated on the heap because this thread may be gone before the main loop runs the
    // callback.
    g_idle_add(CUpdateWnd::OnAppUpdate, new APP_UPDATE_PARAM{&self->m_updateWnd, new int(nRet)});
  }
  printf("CreateUpdateBlockThread 结束\n");
  pthread_mutex_unlock(&self->m_pCheckUpdateMutex);
  return nullptr;
}

void CContextWnd::ShowFolderNotice(GtkWidget* pParent) {
  if (s_strFolderNotice.empty()) return;
  const int nResponse = show_message_dialog(pParent, s_strFolderNotice.c_str(), "提示", GTK_BUTTONS_OK);
  // Closed by a signal's end, it was not answered: it stays pending.
  if (nResponse == GTK_RESPONSE_CANCEL || ExitSignalReceived() != 0) return;
  ForgetFolderNotice();
  // The copy in memory goes as well, so a later call in this process returns at once.
  s_strFolderNotice.clear();
}

int CContextWnd::show_message_dialog(GtkWidget* parent, const char* msg, const char* caption,
                                     GtkButtonsType buttons) {
  // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* pDialog = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL,
                                              GTK_MESSAGE_INFO, buttons, "%s", msg);
  gtk_window_set_title(GTK_WINDOW(pDialog), caption);
  const int nResponse = RunModalDialog(GTK_DIALOG(pDialog));
  // A response ends the modal run but does not destroy the dialog, so that is done here.
  gtk_widget_destroy(pDialog);
  return nResponse;
}

void CContextWnd::UseDefaultX11VisualForGtk(GtkWidget* pWidget) {
  printf("GTK_VERSION>3.15.1\n");
  GdkScreen* pScreen = gtk_widget_get_screen(pWidget);
  // On a display that is not X11 there is no X visual to match, and the widget keeps the one it
  // has.
  if (!GDK_IS_X11_SCREEN(pScreen)) return;
  const VisualID nDefault =
      XVisualIDFromVisual(DefaultVisual(GDK_SCREEN_XDISPLAY(pScreen),
                                        GDK_SCREEN_XNUMBER(pScreen)));
  GList* pVisuals = gdk_screen_list_visuals(pScreen);
  for (GList* p = pVisuals; p != nullptr; p = p->next) {
    GdkVisual* pVisual = GDK_VISUAL(p->data);
    if (XVisualIDFromVisual(gdk_x11_visual_get_xvisual(pVisual)) == nDefault) {
      gtk_widget_set_visual(pWidget, pVisual);
      break;
    }
  }
  // Frees the list alone; the visuals in it belong to GDK.
  g_list_free(pVisuals);
}

// The SSL-type table gets a plain copy of the bank list (CBank's assignment
// appends) and is filled on the main thread.
void CContextWnd::InitDomainPortSslState() {
  // Without this a second call would turn a list of 5 entries into one of 10.
  m_CefSsl.m_Bank.CleanUp();
  if (m_pBank != nullptr) m_CefSsl.m_Bank = *m_pBank;
  m_CefSsl.InitDomainPortSslState();
}

// The plug watch knows the key models of the bank list. Its thread starts
// with the browser.
void CContextWnd::InitializeUKEYInfo() {
  FLOW_LOG(LOG_INFO, "InitializeUKEYInfo");
  m_pDevManager = new CDeviceManager();
  m_pDevManager->m_Bank.CleanUp();
  // The device manager needs its list before InitializeUKEYInfo runs. CKeyWatch then takes
  // ownership of the manager, which is why the destructor has no delete for it.
  m_pDevManager->m_Bank = *m_pBank;
  m_pDevManager->InitializeUKEYInfo();
  m_pKeyWatch = new CKeyWatch(m_pDevManager, *m_pBank, CUtility::getCurrentDirectory());
}

CContextWnd::~CContextWnd() {
  // The watches hold this object; they end before it does.
  JoinMouseWatch();
  JoinFocusWatch();
  ReleaseKeyWatch();
  // A worker still inside an installer after the bound keeps its window
  // object, which is left to it: the process is ending.
  if (m_pLoadingWnd != nullptr && !m_pLoadingWnd->StopPass(kLoadingWndStopMs)) m_pLoadingWnd = nullptr;
  // Each call removes one source, hence the loop. Callbacks still queued with this object as their
  // data would otherwise run after it is gone. It follows the joins above so that idles queued by
  // the watch threads are caught too.
  while (g_idle_remove_by_data(this)) {
  }
  delete m_pBank;
  m_pBank = nullptr;
  delete m_pLoadingWnd;
  m_pLoadingWnd = nullptr;
  delete m_pAboutWnd;
  m_pAboutWnd = nullptr;
  // The held hand-overs are answered while the bus connection still exists to carry the answers.
  EndHandOvers();
  if (m_pconnection != nullptr) {
    // Others may hold the connection beyond our unref, so the filter, which carries this object,
    // is taken off explicitly. Function and data must be the pair it was added with.
    dbus_connection_remove_filter(m_pconnection, receive_message_from_dbus, this);
    dbus_connection_unref(m_pconnection);
    m_pconnection = nullptr;
  }
  m_sharememory.ReleaseAllShareMemory();
  printf("[日志] [%20s, %20s,%d] xigouhanshu\n", __FILE__, "~CContextWnd", __LINE__);

  if (status_icon != nullptr) g_object_unref(status_icon);
  if (window != nullptr) {
    // Destroying the window emits signals; the handlers are cut off first so that none calls into
    // a half dismantled object.
    if (m_nDestroyHandler != 0) g_signal_handler_disconnect(window, m_nDestroyHandler);
    if (m_nScaleHandler != 0) g_signal_handler_disconnect(window, m_nScaleHandler);
    gtk_widget_destroy(window);
  }
  if (m_pbuilder != nullptr) g_object_unref(m_pbuilder);
  delete m_pHandler;
  pthread_mutex_destroy(&m_pCheckUpdateMutex);
}
