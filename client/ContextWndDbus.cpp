// The main window's D-Bus receiver: the session-bus connection on the GLib
// main loop, the sender check and the members it carries out.

#include <dbus/dbus-glib-lowlevel.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BrowserPageScope.h"
#include "CefCookieMgr.h"
#include "ClientDefine.h"
#include "ContextWnd.h"
#include "DetailedLog.h"
#include "ExitSignals.h"
#include "SimpleHandler.h"
#include "SingleInstance.h"
#include "StartupArgs.h"
#include "Utility.h"

int CContextWnd::InitDbs() {
  FLOW_LOG(LOG_INFO, "初始化dbus");
  DBusError error;
  dbus_error_init(&error);
  m_pconnection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (m_pconnection == nullptr) {
    FLOW_LOG(LOG_ERROR, "Failed to connect to the D-Bus session bus: %s",
             error.message ? error.message : "");
    dbus_error_free(&error);
    return 1;
  }
  dbus_connection_setup_with_g_main(m_pconnection, nullptr);
  const std::string strRule = "type='signal',interface='" + m_strDbusInterface + "'";
  dbus_bus_add_match(m_pconnection, strRule.c_str(), &error);
  if (dbus_error_is_set(&error)) {
    FLOW_LOG(LOG_ERROR, "Failed to add D-Bus match rule: %s", error.message);
    dbus_error_free(&error);
    return 1;
  }
  dbus_connection_add_filter(m_pconnection, receive_message_from_dbus, this, nullptr);
  // Later starts hand their user type and URL to the owner of this name,
  // taken already right after the lock (ClaimClientBusName) unless that
  // failed. A client still ending lets it go at once; a later start checks
  // that the owner is the lock's holder.
  const int nName = dbus_bus_request_name(m_pconnection, CLIENT_DBUS_NAME,
                                          DBUS_NAME_FLAG_ALLOW_REPLACEMENT | DBUS_NAME_FLAG_REPLACE_EXISTING, &error);
  if (nName < 0) {
    FLOW_LOG(LOG_ERROR, "Failed to take the D-Bus name %s: %s", CLIENT_DBUS_NAME,
             error.message ? error.message : "");
    dbus_error_free(&error);
    return 1;
  }
  return 0;
}

namespace {

// The answer to a later start's "Activate": a method return once it was
// carried out (saying whether a start that began later had overtaken its
// type, its URL), the error pszError (with its text) when it was not. A
// sender that expects none (an earlier version's start, dbus-send) gets
// none.
void AnswerActivate(DBusConnection* pConnection, DBusMessage* pActivate, const char* pszError = nullptr,
                    const char* pszText = nullptr, bool bTypeOvertaken = false, bool bUrlOvertaken = false) {
  if (pConnection == nullptr || pActivate == nullptr || dbus_message_get_no_reply(pActivate)) return;
  DBusMessage* pReply = pszError == nullptr ? dbus_message_new_method_return(pActivate)
                                            : dbus_message_new_error(pActivate, pszError, pszText);
  if (pReply == nullptr) return;
  const dbus_bool_t bType = bTypeOvertaken, bUrl = bUrlOvertaken;
  if (pszError == nullptr)
    dbus_message_append_args(pReply, DBUS_TYPE_BOOLEAN, &bType, DBUS_TYPE_BOOLEAN, &bUrl, DBUS_TYPE_INVALID);
  dbus_connection_send(pConnection, pReply, nullptr);
  dbus_connection_flush(pConnection);
  dbus_message_unref(pReply);
}

void AnswerEnding(DBusConnection* pConnection, DBusMessage* pActivate) {
  AnswerActivate(pConnection, pActivate, kActivateEndingError, "the client is ending");
}

// Tells the later start that sent pActivate that it is held (a sender
// that expects no answer is not told), and by what (pszHow: empty until the
// page shows, kActivateHeldUntilEnd, kActivateHeldAtExit).
void TellHeld(DBusConnection* pConnection, DBusMessage* pActivate, const char* pszHow) {
  const char* pszSender = dbus_message_get_sender(pActivate);
  if (pConnection == nullptr || pszSender == nullptr || dbus_message_get_no_reply(pActivate)) return;
  DBusMessage* pHeld = dbus_message_new_signal(CLIENT_DBUS_PATH, CLIENT_DBUS_INTERFACE, kActivateHeldMember);
  if (pHeld == nullptr) return;
  const char* pszEmpty = "";
  if (dbus_message_set_destination(pHeld, pszSender) &&
      dbus_message_append_args(pHeld, DBUS_TYPE_STRING, &pszHow, DBUS_TYPE_STRING, &pszEmpty, DBUS_TYPE_INVALID)) {
    dbus_message_set_no_reply(pHeld, TRUE);
    dbus_connection_send(pConnection, pHeld, nullptr);
    dbus_connection_flush(pConnection);
  }
  dbus_message_unref(pHeld);
}

}  // namespace

DBusHandlerResult CContextWnd::receive_message_from_dbus(DBusConnection* pConnection,
                                                         DBusMessage* pMessage,
                                                         void* pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  const char* pszInterface = dbus_message_get_interface(pMessage);
  if (dbus_message_get_type(pMessage) != DBUS_MESSAGE_TYPE_SIGNAL || pszInterface == nullptr ||
      self->m_strDbusInterface != pszInterface)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

  // "Activate" comes from a later start of this program, which hands over
  // its URL and its user type (StartupArgs.h) and waits for the answer. It
  // is taken from any sender: only the user's own processes reach her
  // session bus, and each of them may write config.ini or start the client
  // with a URL itself; a check of the sender's program file would refuse
  // only her own later starts once an upgrade replaced that file.
  if (dbus_message_is_signal(pMessage, self->m_strDbusInterface.c_str(), "Activate")) {
    if (!self->HoldOrEndActivate(pMessage)) {
      dbus_message_ref(pMessage);
      self->m_deqQueuedActivates.push_back(pMessage);
      self->CarryOutActivatesAfterQueuedInput();
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  // Page members change the window, the configuration and the logs: only
  // our own renderers may ask for them.
  if (self->m_senderCheck.IsOwnRenderer(pConnection, dbus_message_get_sender(pMessage)))
    self->DispatchPageSignal(pMessage);
  return DBUS_HANDLER_RESULT_HANDLED;
}

void CContextWnd::CarryOutActivate(DBusMessage* pActivate) {
  DBusError error;
  dbus_error_init(&error);
  const char* pszUrl = nullptr;
  const char* pszSecond = nullptr;
  printf("显示主界面\n");
  if (!dbus_message_get_args(pActivate, &error, DBUS_TYPE_STRING, &pszUrl, DBUS_TYPE_STRING, &pszSecond,
                             DBUS_TYPE_INVALID)) {
    dbus_error_free(&error);
    OnActivate(nullptr, pActivate);
    return;
  }
  // Of the starts that brought a type, the one that began last decides the
  // type; of those that brought a URL, the page; in whatever order the
  // hand-overs arrive: one that began before has been overtaken, as a
  // browser's address is by the next one she opens. A start that brings
  // neither only brings the window forward. A start of an earlier version
  // brings no stamp: it counts as beginning now.
  const char* pszStamp = nullptr;
  DBusMessageIter args;
  if (dbus_message_iter_init(pActivate, &args) && dbus_message_iter_next(&args) &&
      dbus_message_iter_next(&args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING)
    dbus_message_iter_get_basic(&args, &pszStamp);
  const unsigned long long nStamp = ReadStartStampArgument(pszStamp);
  std::string strType;
  const bool bType = ReadActivateTypeArgument(pszSecond, strType);
  const bool bUrl = pszUrl[0] != '\0';
  const bool bTypeOvertaken = bType && nStamp != 0 && nStamp < m_nTypeStamp;
  const bool bUrlOvertaken = bUrl && nStamp != 0 && nStamp < m_nUrlStamp;
  // The URL's load begins with the type written, or neither happens. With
  // no browser to load it in the window only comes forward, and the start
  // is told why nothing else happened.
  WebKitWebView* pView = m_pHandler != nullptr ? m_pHandler->GetBrowserFromId(1) : nullptr;
  if (bUrl && !bUrlOvertaken && pView == nullptr && !m_bMakingBrowser) {
    g_idle_add(center_window, window);
    AnswerActivate(m_pconnection, pActivate, DBUS_ERROR_FAILED, "the client has no browser to load the URL in");
    return;
  }
  if (bType && !bTypeOvertaken) {
    if (nStamp != 0) m_nTypeStamp = nStamp;
    CUtility::WritePrivateProfileString("UserType", "type", strType, CUtility::getCurrentDirectory() + "/config.ini");
  }
  if (bUrl && !bUrlOvertaken && nStamp != 0) m_nUrlStamp = nStamp;
  OnActivate(bUrlOvertaken ? nullptr : pszUrl, pActivate, bTypeOvertaken, bUrlOvertaken);
}

void CContextWnd::OnActivate(const char* pszUrl, DBusMessage* pActivate, bool bTypeOvertaken, bool bUrlOvertaken) {
  g_idle_add(center_window, window);
  WebKitWebView* pView = m_pHandler != nullptr ? m_pHandler->GetBrowserFromId(1) : nullptr;
  if (pszUrl != nullptr && pszUrl[0] != '\0' && (pView != nullptr || m_bMakingBrowser)) {
    PageScopeAddStartUrl(pszUrl);
    if (pView != nullptr) {
      // The view's first load has begun (hand-overs wait until then). In
      // place of whatever loads there (an earlier hand-over, a download, a
      // slow server): nothing waits for a commit.
      webkit_web_view_stop_loading(pView);
      webkit_web_view_load_uri(pView, pszUrl);
    } else {
      m_strFirstUrl = pszUrl;
    }
    AwaitLoad(pView, pszUrl, pActivate, bTypeOvertaken);
    return;
  }
  AnswerActivate(m_pconnection, pActivate, nullptr, nullptr, bTypeOvertaken, bUrlOvertaken);
}

void CContextWnd::AwaitLoad(WebKitWebView* pView, const char* pszUrl, DBusMessage* pActivate, bool bTypeOvertaken) {
  // A start whose load has not begun yet gave way to this later one.
  AnswerAwaitedLoads(nullptr, nullptr, true);
  // WebKit's URI of the load just asked, as it reports it once begun.
  const char* pszUri = pView != nullptr ? webkit_web_view_get_uri(pView) : nullptr;
  dbus_message_ref(pActivate);
  m_deqAwaitedLoads.push_back({pActivate, bTypeOvertaken, pszUrl, pszUri != nullptr ? pszUri : ""});
}

void CContextWnd::AnswerAwaitedLoads(const char* pszError, const char* pszText, bool bUrlOvertaken) {
  std::deque<AwaitedLoad> deqAnswered;
  deqAnswered.swap(m_deqAwaitedLoads);
  for (const AwaitedLoad& awaited : deqAnswered) {
    AnswerActivate(m_pconnection, awaited.pActivate, pszError, pszText, awaited.bTypeOvertaken, bUrlOvertaken);
    dbus_message_unref(awaited.pActivate);
  }
}

void CContextWnd::WatchPageView(WebKitWebView* pView) {
  const char* pszUri = webkit_web_view_get_uri(pView);
  for (AwaitedLoad& awaited : m_deqAwaitedLoads)
    if (awaited.strUri.empty()) awaited.strUri = pszUri != nullptr ? pszUri : "";
  g_signal_connect(pView, "load-changed", G_CALLBACK(OnPageLoadChanged), this);
  g_signal_connect(pView, "web-process-terminated", G_CALLBACK(OnPageProcessEnded), this);
}

void CContextWnd::OnPageLoadChanged(WebKitWebView* pView, int nLoadEvent, gpointer pThis) {
  if (nLoadEvent != WEBKIT_LOAD_STARTED) return;
  auto* self = static_cast<CContextWnd*>(pThis);
  const char* pszUri = webkit_web_view_get_uri(pView);
  if (!self->m_deqAwaitedLoads.empty() && pszUri != nullptr &&
      (self->m_deqAwaitedLoads.back().strUri == pszUri || self->m_deqAwaitedLoads.back().strUrl == pszUri))
    self->AnswerAwaitedLoads(nullptr, nullptr);
  // Hand-overs that came meanwhile waited for the first load to begin:
  // none stops it before.
  if (!self->m_bShowsPage && self->m_nShowPageIdle == 0) self->m_nShowPageIdle = g_idle_add(ShowPageOnIdle, self);
}

gboolean CContextWnd::ShowPageOnIdle(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  self->m_nShowPageIdle = 0;
  self->ShowPageAndHandOvers();
  return G_SOURCE_REMOVE;
}

void CContextWnd::TakeHandOversSentSoFar() {
  if (m_pconnection == nullptr) return;
  dbus_connection_read_write(m_pconnection, 0);
  while (dbus_connection_dispatch(m_pconnection) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

void CContextWnd::OnPageProcessEnded(WebKitWebView*, int, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->m_deqAwaitedLoads.empty()) return;
  FLOW_LOG(LOG_ERROR, "页面进程在交来的网址开始加载前结束");
  self->AnswerAwaitedLoads(kActivatePageEndedError, "the page's web process ended before the URL began to load");
}

void CContextWnd::ShowPageAndHandOvers() {
  m_bShowsPage = true;
  CarryOutHeldActivates();
}

void CContextWnd::HoldHandOversUntilEnd() {
  m_bHoldsUntilEnd = true;
  for (DBusMessage* pActivate : m_deqHeldActivates) TellHeld(m_pconnection, pActivate, kActivateHeldUntilEnd);
}

void CContextWnd::CarryOutHeldActivates() {
  while ((m_bShowsPage || m_bMakingBrowser) && !m_bExitAsked && !m_bHandOversEnded && !m_deqHeldActivates.empty()) {
    DBusMessage* pActivate = m_deqHeldActivates.front();
    m_deqHeldActivates.pop_front();
    CarryOutActivate(pActivate);
    dbus_message_unref(pActivate);
  }
}

bool CContextWnd::HoldOrEndActivate(DBusMessage* pActivate) {
  if (m_bHandOversEnded || ExitSignalReceived() != 0) {
    AnswerEnding(m_pconnection, pActivate);
    return true;
  }
  if (m_bShowsPage && !m_bExitAsked) return false;
  dbus_message_ref(pActivate);
  m_deqHeldActivates.push_back(pActivate);
  TellHeld(m_pconnection, pActivate,
           !m_bShowsPage ? (m_bHoldsUntilEnd ? kActivateHeldUntilEnd : "") : kActivateHeldAtExit);
  return true;
}

void CContextWnd::CarryOutActivatesAfterQueuedInput() {
  if (m_nQueuedActivatesIdle == 0)
    m_nQueuedActivatesIdle = g_idle_add_full(GDK_PRIORITY_EVENTS + 1, CarryOutQueuedActivates, this, nullptr);
}

gboolean CContextWnd::CarryOutQueuedActivates(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  self->m_nQueuedActivatesIdle = 0;
  // What the input taken meanwhile began (a quit, the exit prompt) decides
  // as it would have for a hand-over that came after it.
  while (!self->m_deqQueuedActivates.empty()) {
    DBusMessage* pActivate = self->m_deqQueuedActivates.front();
    self->m_deqQueuedActivates.pop_front();
    if (!self->HoldOrEndActivate(pActivate)) self->CarryOutActivate(pActivate);
    dbus_message_unref(pActivate);
  }
  return G_SOURCE_REMOVE;
}

void CContextWnd::GiveUpExit() {
  m_bExitAsked = false;
  CarryOutHeldActivates();
}

void CContextWnd::EndHandOvers() {
  if (m_bHandOversEnded) return;
  m_bHandOversEnded = true;
  MarkSingleInstanceEnding();
  AnswerAwaitedLoads(kActivateEndingError, "the client is ending");
  for (std::deque<DBusMessage*>* pDeque : {&m_deqQueuedActivates, &m_deqHeldActivates}) {
    for (DBusMessage* pActivate : *pDeque) {
      AnswerEnding(m_pconnection, pActivate);
      dbus_message_unref(pActivate);
    }
    pDeque->clear();
  }
}

// Pages name their browser by WebKit's page id.
WebKitWebView* CContextWnd::BrowserOfPage(int nPageId) {
  if (m_pHandler == nullptr || nPageId <= 0) return nullptr;
  for (int i = 0; i < m_pHandler->GetBrowserCount(); ++i) {
    WebKitWebView* pView = m_pHandler->GetBrowser(i);
    if (pView != nullptr && webkit_web_view_get_page_id(pView) == static_cast<guint64>(nPageId))
      return pView;
  }
  return nullptr;
}

void CContextWnd::DispatchPageSignal(DBusMessage* pMessage) {
  const char* pszMember = dbus_message_get_member(pMessage);
  // After the window is gone (exit under way) pages have nothing left to
  // change; the export's caller still gets its answer.
  if (pszMember == nullptr) return;
  if (window == nullptr) {
    if (strcmp(pszMember, "vomu_cef_exportlog_ex") == 0) OnExportLogEx(pMessage, "");
    return;
  }
  const std::string strMember = pszMember;
  DBusError error;
  dbus_error_init(&error);
  const char* pszFirst = nullptr;
  const char* pszSecond = nullptr;
  const bool bArgs = dbus_message_get_args(pMessage, &error, DBUS_TYPE_STRING, &pszFirst,
                                           DBUS_TYPE_STRING, &pszSecond, DBUS_TYPE_INVALID);
  auto logWeb = [&strMember] { FLOW_LOG(LOG_INFO, "web: %s", strMember.c_str()); };

  if (strMember == "vomu_cef_maximize") {
    if (bArgs) {
      printf("get message: %s\n", pszFirst);
      gtk_window_maximize(GTK_WINDOW(window));
    } else {
      printf("error message: %s\n", error.message);
    }
    dbus_error_free(&error);
    return;
  }
  if (strMember == "vomu_cef_relogin") {
    restart();
    dbus_error_free(&error);
    return;
  }
  static const char* const kKnown[] = {
      "vomu_cef_minimize", "vomu_cef_close", "vomu_cef_restore", "vomu_cef_clearcookie",
      "vomu_cef_setcookie", "vomu_cef_getcookie", "vomu_cef_login", "vomu_cef_usertype",
      "vomu_cef_reload", "vomu_cef_reload_ex", "vomu_cef_gologin", "vomu_cef_loadend",
      "vomu_cef_clearcache", "vomu_cef_GetLocalFilePath", "vomu_cef_caption",
      "vomu_cef_exportlog_ex", "vomu_cef_exportlog", "vomu_cef_sysdiagstart", "vomu_cef_update"};
  bool bKnown = false;
  for (const char* pszKnown : kKnown) bKnown = bKnown || strMember == pszKnown;
  if (!bKnown) {
    dbus_error_free(&error);
    return;
  }
  logWeb();
  // Every member below but these needs its arguments.
  if (!bArgs && strMember != "vomu_cef_minimize" && strMember != "vomu_cef_close" &&
      strMember != "vomu_cef_restore") {
    printf("error message: %s\n", error.message);
    dbus_error_free(&error);
    if (strMember == "vomu_cef_exportlog_ex") OnExportLogEx(pMessage, "");
    return;
  }
  dbus_error_free(&error);
  const std::string strConfig = CUtility::getCurrentDirectory() + "/config.ini";

  if (strMember == "vomu_cef_minimize") {
    gtk_window_iconify(GTK_WINDOW(window));
  } else if (strMember == "vomu_cef_close") {
    g_idle_add(WebCloseWindow, this);
  } else if (strMember == "vomu_cef_restore") {
    gtk_window_unmaximize(GTK_WINDOW(window));
  } else if (strMember == "vomu_cef_clearcookie" || strMember == "vomu_cef_setcookie" ||
             strMember == "vomu_cef_getcookie") {
    COOKIE_INFO_MEMORY record;
    memset(&record, 0, sizeof(record));
    m_sharememory.GetShareMemoryCookieInfo(record);
    record.szUrlName[sizeof(record.szUrlName) - 1] = '\0';
    record.szKeyName[sizeof(record.szKeyName) - 1] = '\0';
    record.szValue[sizeof(record.szValue) - 1] = '\0';
    // The renderer waits until its set or clear has been carried out: the
    // page's next request will take the record over.
    if (strMember == "vomu_cef_clearcookie") {
      CCefCookieMgr::DeleteCookie(record.szUrlName, record.szKeyName);
      CCefCookieMgr::AnswerWhenDone(pszFirst);
    } else if (strMember == "vomu_cef_setcookie") {
      CCefCookieMgr::SetCookie(record.szUrlName, record.szKeyName, record.szValue);
      CCefCookieMgr::AnswerWhenDone(pszFirst);
      FLOW_LOG(LOG_INFO, "设置cookie: url=%s name=%s", record.szUrlName, record.szKeyName);
    } else {
      CCefCookieMgr::GetCookie(record.szUrlName, record.szKeyName, pszFirst);
    }
  } else if (strMember == "vomu_cef_login") {
    OnLogin();
  } else if (strMember == "vomu_cef_usertype") {
    CUtility::WritePrivateProfileString("UserType", "type", std::to_string(atoi(pszFirst)), strConfig);
  } else if (strMember == "vomu_cef_reload") {
    WebKitWebView* pView = BrowserOfPage(atoi(pszFirst));
    if (pView != nullptr) {
      webkit_web_view_stop_loading(pView);
      if (atoi(pszSecond) != 0)
        webkit_web_view_reload_bypass_cache(pView);
      else
        webkit_web_view_reload(pView);
    }
  } else if (strMember == "vomu_cef_reload_ex") {
    BROWSER_ERROR_MEMORY record;
    memset(&record, 0, sizeof(record));
    m_sharememory.GetShareMemoryBrowserError(record);
    record.wszurl[sizeof(record.wszurl) - 1] = '\0';
    WebKitWebView* pView = BrowserOfPage(record.nbrowserid);
    if (pView != nullptr && atoi(pszFirst) == record.nbrowserid)
      webkit_web_view_load_uri(pView, record.wszurl);
  } else if (strMember == "vomu_cef_gologin") {
    OnGoLogin();
  } else if (strMember == "vomu_cef_loadend") {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_move(GTK_WINDOW(window), x, y);
    if (!m_bMouseWatchRunning) ListenMouseEventThread();
    CommitState();
  } else if (strMember == "vomu_cef_clearcache") {
    OnClearCache(pszFirst);
  } else if (strMember == "vomu_cef_GetLocalFilePath") {
    OnGetLocalFilePath(pszFirst);
  } else if (strMember == "vomu_cef_caption") {
    OnCaption(pszFirst);
  } else if (strMember == "vomu_cef_exportlog_ex") {
    OnExportLogEx(pMessage, pszFirst);
  } else if (strMember == "vomu_cef_exportlog") {
    OnExportLog();
  } else if (strMember == "vomu_cef_sysdiagstart") {
    OnSysDiagStart();
  } else if (strMember == "vomu_cef_update") {
    center_window(window);
    m_bUpdateAuto = false;
    printf("jianchagenxgin\n");
    StartUpdateThread();
  }
}
