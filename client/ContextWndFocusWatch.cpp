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

namespace {

constexpr const char* kWakeAtom = "_HARBROW_FOCUS_WATCH_WAKE";

}  // namespace

void CContextWnd::ListenFocusEventThread() {
  FLOW_LOG(LOG_INFO, "ListenFocusEventThread");
  GdkWindow* pGdkWindow = window ? gtk_widget_get_window(window) : nullptr;
  if (pGdkWindow == nullptr || !GDK_IS_X11_WINDOW(pGdkWindow)) return;
  m_xMainWindow = GDK_WINDOW_XID(pGdkWindow);
  pthread_mutex_lock(&m_ListenFocusMutex);
  m_bListenFocusExit = false;
  pthread_mutex_unlock(&m_ListenFocusMutex);
  if (pthread_create(&m_pthListenFocusEvent, nullptr, FocusWatchMain, this) == 0)
    m_bFocusWatchStarted = true;
}

void* CContextWnd::FocusWatchMain(void* pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  Display* pDisplay = XOpenDisplay(nullptr);
  if (pDisplay == nullptr) {
    fprintf(stderr, "Failed to open display.\n");
    return nullptr;
  }
  const Window xWindow = self->m_xMainWindow;
  // Structure events too: the window's end ends the watch.
  XSelectInput(pDisplay, xWindow, FocusChangeMask | StructureNotifyMask);
  XSync(pDisplay, False);
  // A stop asked before the selection took effect sent its wake-up too early.
  pthread_mutex_lock(&self->m_ListenFocusMutex);
  bool bStopped = self->m_bListenFocusExit;
  pthread_mutex_unlock(&self->m_ListenFocusMutex);
  while (!bStopped) {
    XEvent event;
    XNextEvent(pDisplay, &event);
    pthread_mutex_lock(&self->m_ListenFocusMutex);
    const bool bExit = self->m_bListenFocusExit;
    pthread_mutex_unlock(&self->m_ListenFocusMutex);
    if (bExit) break;
    if (event.type == DestroyNotify && event.xdestroywindow.window == xWindow) break;
    if (event.type == FocusIn && event.xfocus.window == xWindow)
      g_idle_add(FocusToPage, self);
  }
  XCloseDisplay(pDisplay);
  FLOW_LOG(LOG_INFO, "ListenFocusEventThread 线程退出");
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
  pthread_join(m_pthListenFocusEvent, nullptr);
  m_bFocusWatchStarted = false;
}
