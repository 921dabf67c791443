// The focus watch: whenever the window manager activates the undecorated
// main window, the keyboard focus goes on into the page. The browser is a
// GTK widget, so the hand-over is GTK's (on the main thread); the window
// itself keeps accepting focus.

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

#include <cstdio>

#include "ContextWnd.h"
#include "DetailedLog.h"
#include "SimpleHandler.h"
#include "WatchLink.h"

namespace {

constexpr const char* kWakeAtom = "_HARBROW_FOCUS_WATCH_WAKE";
// How long the exit waits for the watch (its wake-up needs a new X
// connection, which the server may refuse).
constexpr int kFocusWatchExitMs = 2000;

// The stop flag, read under the link's lock: a watch left running after
// the exit's wait finds no window and stops.
bool FocusWatchStopped(WatchLink& link, CContextWnd*& pOwner) {
  std::lock_guard<std::mutex> lock(link.mutex);
  pOwner = link.pOwner;
  return pOwner == nullptr || pOwner->FocusWatchExitAsked();
}

}  // namespace

void CContextWnd::ListenFocusEventThread() {
  FLOW_LOG(LOG_INFO, "ListenFocusEventThread");
  GdkWindow* pGdkWindow = window ? gtk_widget_get_window(window) : nullptr;
  if (pGdkWindow == nullptr || !GDK_IS_X11_WINDOW(pGdkWindow)) return;
  m_xMainWindow = GDK_WINDOW_XID(pGdkWindow);
  pthread_mutex_lock(&m_ListenFocusMutex);
  m_bListenFocusExit = false;
  pthread_mutex_unlock(&m_ListenFocusMutex);
  m_pFocusLink = std::make_shared<WatchLink>();
  m_pFocusLink->pOwner = this;
  auto* pArgument = NewWatchLinkArgument(m_pFocusLink);
  if (pthread_create(&m_pthListenFocusEvent, nullptr, FocusWatchMain, pArgument) == 0) {
    m_bFocusWatchStarted = true;
  } else {
    delete pArgument;
  }
}

bool CContextWnd::FocusWatchExitAsked() {
  pthread_mutex_lock(&m_ListenFocusMutex);
  const bool bExit = m_bListenFocusExit;
  pthread_mutex_unlock(&m_ListenFocusMutex);
  return bExit;
}

void* CContextWnd::FocusWatchMain(void* pArgument) {
  const std::shared_ptr<WatchLink> link = TakeWatchLink(pArgument);
  CContextWnd* self = nullptr;
  Window xWindow = 0;
  {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->pOwner != nullptr) xWindow = link->pOwner->m_xMainWindow;
  }
  Display* pDisplay = xWindow != 0 ? XOpenDisplay(nullptr) : nullptr;
  if (pDisplay == nullptr) {
    fprintf(stderr, "Failed to open display.\n");
    return nullptr;
  }
  // Structure events too: the window's end ends the watch.
  XSelectInput(pDisplay, xWindow, FocusChangeMask | StructureNotifyMask);
  XSync(pDisplay, False);
  // A stop asked before the selection took effect sent its wake-up too early.
  bool bStopped = FocusWatchStopped(*link, self);
  while (!bStopped) {
    XEvent event;
    XNextEvent(pDisplay, &event);
    if (FocusWatchStopped(*link, self)) break;
    if (event.type == DestroyNotify && event.xdestroywindow.window == xWindow) break;
    if (event.type == FocusIn && event.xfocus.window == xWindow) {
      // Queued only while the window lives; it removes what it leaves queued.
      std::lock_guard<std::mutex> lock(link->mutex);
      if (link->pOwner != nullptr) g_idle_add(FocusToPage, link->pOwner);
    }
  }
  XCloseDisplay(pDisplay);
  std::lock_guard<std::mutex> lock(link->mutex);
  // Left behind at exit, the watch writes no more to the flow log, which
  // the process has closed.
  if (link->pOwner != nullptr) FLOW_LOG(LOG_INFO, "ListenFocusEventThread 线程退出");
  return nullptr;
}

gboolean CContextWnd::FocusToPage(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->window == nullptr || self->m_pHandler == nullptr) return G_SOURCE_REMOVE;
  gtk_window_set_focus(GTK_WINDOW(self->window), nullptr);
  WebKitWebView* pView = self->m_pHandler->GetBrowser(0);
  if (pView != nullptr) gtk_widget_grab_focus(GTK_WIDGET(pView));
  return G_SOURCE_REMOVE;
}

// Sets the stop flag and wakes the watch with a message of its own: the
// focus change of the window's hiding may come before the flag is set.
void CContextWnd::QuitListenFocus() {
  FLOW_LOG(LOG_INFO, "QuitListenFocus");
  pthread_mutex_lock(&m_ListenFocusMutex);
  m_bListenFocusExit = true;
  pthread_mutex_unlock(&m_ListenFocusMutex);
  // Without the window (destroyed) its DestroyNotify has ended the watch.
  if (!m_bFocusWatchStarted || m_xMainWindow == 0 || window == nullptr) return;
  Display* pDisplay = XOpenDisplay(nullptr);
  if (pDisplay == nullptr) return;
  XEvent wake{};
  wake.xclient.type = ClientMessage;
  wake.xclient.window = m_xMainWindow;
  wake.xclient.message_type = XInternAtom(pDisplay, kWakeAtom, False);
  wake.xclient.format = 32;
  XSendEvent(pDisplay, m_xMainWindow, False, StructureNotifyMask, &wake);
  XCloseDisplay(pDisplay);
}

void CContextWnd::JoinFocusWatch() {
  if (!m_bFocusWatchStarted) return;
  QuitListenFocus();
  if (!JoinWatchWithin(m_pthListenFocusEvent, *m_pFocusLink, kFocusWatchExitMs))
    FLOW_LOG(LOG_ERROR, "ListenFocusEventThread still running at exit");
  m_pFocusLink.reset();
  m_bFocusWatchStarted = false;
}
