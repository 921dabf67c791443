// The mouse watch: once a page has loaded, the pointer's button and motion
// events are recorded (X RECORD) so that the window can be dragged by the
// top strip of a page that draws its own title bar. The watch reads the
// window's place from the X server, never through GTK off the main thread;
// presenting and moving happen on the main thread.

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "ContextWnd.h"
#include "DetailedLog.h"

namespace {

// The watch's recording connection and context; the exit frees the context
// over a connection of its own, which ends the recording.
std::atomic<Display*> g_display{nullptr};
std::atomic<XRecordContext> g_context{0};

// The recording's interception callback, on the watch's thread.
void callback(XPointer pThis, XRecordInterceptData* pData) {
  auto* self = reinterpret_cast<CContextWnd*>(pThis);
  if (pData->category == XRecordFromServer && pData->data_len * 4 >= sizeof(xEvent))
    self->OnRecordedEvent(*reinterpret_cast<const xEvent*>(pData->data));
  XRecordFreeData(pData);
}

}  // namespace

void CContextWnd::ListenMouseEventThread() {
  FLOW_LOG(LOG_INFO, "ListenMouseEventThread");
  m_bMouseWatchRunning = true;
  GdkWindow* pGdkWindow = window ? gtk_widget_get_window(window) : nullptr;
  if (pGdkWindow == nullptr || !GDK_IS_X11_WINDOW(pGdkWindow)) return;
  m_xMainWindow = GDK_WINDOW_XID(pGdkWindow);
  m_nWindowScale = std::max(1, gtk_widget_get_scale_factor(window));
  m_nScaleHandler = g_signal_connect(window, "notify::scale-factor", G_CALLBACK(OnScaleFactorChanged), this);
  if (pthread_create(&m_pthListenMouseEvent, nullptr, MouseWatchMain, this) == 0)
    m_bMouseWatchStarted = true;
}

void* CContextWnd::MouseWatchMain(void* pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  Display* pDisplay = XOpenDisplay(nullptr);
  if (pDisplay == nullptr) {
    printf("连接X服务失败！\n");
    self->m_bMouseWatchDone = true;
    return nullptr;
  }
  // The recording connection is busy while it records; questions about
  // the window go over a second one.
  self->m_pMouseQuery = XOpenDisplay(nullptr);
  XRecordRange* pRange = XRecordAllocRange();
  if (pRange == nullptr || self->m_pMouseQuery == nullptr) {
    printf(pRange == nullptr ? "无法分配XRecordRange\n" : "连接X服务失败！\n");
    if (self->m_pMouseQuery != nullptr) XCloseDisplay(self->m_pMouseQuery);
    self->m_pMouseQuery = nullptr;
    XCloseDisplay(pDisplay);
    self->m_bMouseWatchDone = true;
    return nullptr;
  }
  pRange->device_events.first = ButtonPress;
  pRange->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  const XRecordContext context = XRecordCreateContext(pDisplay, 0, &clients, 1, &pRange, 1);
  XFree(pRange);
  if (context == 0) {
    printf("创建事件记录上下文失败！\n");
    XCloseDisplay(self->m_pMouseQuery);
    self->m_pMouseQuery = nullptr;
    XCloseDisplay(pDisplay);
    self->m_bMouseWatchDone = true;
    return nullptr;
  }
  g_display = pDisplay;
  g_context = context;
  XSync(pDisplay, False);
  // A stop that came before the context existed freed nothing.
  if (self->m_bMouseWatchStop) {
    self->StopMouseWatch(pDisplay);
  } else {
    XRecordEnableContext(pDisplay, context, callback, reinterpret_cast<XPointer>(self));
  }
  g_context = 0;
  g_display = nullptr;
  XCloseDisplay(pDisplay);
  XCloseDisplay(self->m_pMouseQuery);
  self->m_pMouseQuery = nullptr;
  printf("ListenMouseEventThread线程退出\n");
  fflush(stdout);
  self->m_bMouseWatchDone = true;
  return nullptr;
}

// Frees the recording context over pDisplay (not the watch's connection,
// not GDK's); nothing to do before the first page load.
void CContextWnd::StopMouseWatch(Display* pDisplay) {
  const XRecordContext context = g_context.exchange(0);
  if (context == 0) return;
  XRecordDisableContext(pDisplay, context);
  XRecordFreeContext(pDisplay, context);
  XSync(pDisplay, False);
}

// The watch may not have its context yet: stop until it has ended.
void CContextWnd::JoinMouseWatch() {
  if (!m_bMouseWatchStarted) return;
  m_bMouseWatchStop = true;
  Display* pDisplay = XOpenDisplay(nullptr);
  while (!m_bMouseWatchDone) {
    if (pDisplay != nullptr) StopMouseWatch(pDisplay);
    g_usleep(10 * 1000);
  }
  if (pDisplay != nullptr) XCloseDisplay(pDisplay);
  pthread_join(m_pthListenMouseEvent, nullptr);
  m_bMouseWatchStarted = false;
}

void CContextWnd::OnRecordedEvent(const xEvent& event) {
  const int nType = event.u.u.type & 0x7f;
  const int nButton = event.u.u.detail;
  const int rx = event.u.keyButtonPointer.rootX;
  const int ry = event.u.keyButtonPointer.rootY;
  if (nType == ButtonPress && nButton == 1 && !m_bCaption) {
    Display* pQuery = m_pMouseQuery;
    Window child = 0;
    int x = 0, y = 0;
    XWindowAttributes attributes{};
    if (!XTranslateCoordinates(pQuery, m_xMainWindow, DefaultRootWindow(pQuery), 0, 0, &x, &y,
                               &child) ||
        !XGetWindowAttributes(pQuery, m_xMainWindow, &attributes))
      return;
    // The window's place and width come from the X server in device
    // pixels like the pointer's; the strip's height is in GTK units.
    const int nStrip = m_ncaptionHeight * m_nWindowScale;
    if (x < rx && rx < x + attributes.width && y < ry && ry < y + nStrip) {
      m_StartPt.x = rx;
      m_StartPt.y = ry;
      if (is_mouse_in_window(pQuery, m_xMainWindow) == 1) {
        m_bStartMove = true;
        m_nMoveX = x;
        m_nMoveY = y;
        g_idle_add(PresentOnIdle, this);
      }
    }
  } else if (nType == ButtonRelease && nButton == 1) {
    m_bStartMove = false;
  } else if (nType == MotionNotify && m_bStartMove) {
    m_nMoveX += rx - m_StartPt.x;
    m_nMoveY += ry - m_StartPt.y;
    m_StartPt.x = rx;
    m_StartPt.y = ry;
    g_idle_add(MoveOnIdle, this);
  }
}

// GTK 3 leaves the pointer's child window empty, so the decision is made
// on the root: the top-level window under the pointer must be ours (or the
// window manager's frame around it).
int CContextWnd::is_mouse_in_window(Display* pDisplay, Window xWindow) {
  const Window root = DefaultRootWindow(pDisplay);
  Window rootReturn = 0, child = 0;
  int nRootX = 0, nRootY = 0, nX = 0, nY = 0;
  unsigned int nMask = 0;
  if (!XQueryPointer(pDisplay, root, &rootReturn, &child, &nRootX, &nRootY, &nX, &nY, &nMask) ||
      child == 0)
    return 0;
  Window top = xWindow;
  for (;;) {
    Window parent = 0, rootOfTree = 0;
    Window* pChildren = nullptr;
    unsigned int nChildren = 0;
    if (!XQueryTree(pDisplay, top, &rootOfTree, &parent, &pChildren, &nChildren)) return 0;
    if (pChildren != nullptr) XFree(pChildren);
    if (parent == 0 || parent == root) break;
    top = parent;
  }
  return child == top ? 1 : 0;
}

gboolean CContextWnd::PresentOnIdle(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->window != nullptr) gtk_window_present(GTK_WINDOW(self->window));
  return G_SOURCE_REMOVE;
}

void CContextWnd::OnScaleFactorChanged(GtkWidget* pWidget, GParamSpec*, gpointer pThis) {
  static_cast<CContextWnd*>(pThis)->m_nWindowScale = std::max(1, gtk_widget_get_scale_factor(pWidget));
}

// Moves to the latest place the drag has reached (device pixels, given to
// GTK in its units); queued moves that find the window there already change
// nothing.
gboolean CContextWnd::MoveOnIdle(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  const int nScale = self->m_nWindowScale;
  auto toGtk = [nScale](int nDevice) {
    return static_cast<int>(std::lround(static_cast<double>(nDevice) / nScale));
  };
  if (self->window != nullptr) gtk_window_move(GTK_WINDOW(self->window), toGtk(self->m_nMoveX), toGtk(self->m_nMoveY));
  return G_SOURCE_REMOVE;
}
