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
#include "WatchLink.h"

namespace {

// The watch's recording connection and context; the exit frees the context
// over a connection of its own, which ends the recording.
std::atomic<Display*> g_display{nullptr};
std::atomic<XRecordContext> g_context{0};

// How long the exit waits for the watch (ending it needs a new X
// connection, which the server may refuse).
constexpr int kMouseWatchExitMs = 2000;

// The recording's interception callback, on the watch's thread; the
// closure is the watch's link, events go to the window while it lives.
void callback(XPointer pLink, XRecordInterceptData* pData) {
  auto* pWatchLink = reinterpret_cast<WatchLink*>(pLink);
  if (pData->category == XRecordFromServer && pData->data_len * 4 >= sizeof(xEvent)) {
    std::lock_guard<std::mutex> lock(pWatchLink->mutex);
    if (pWatchLink->pOwner != nullptr)
      pWatchLink->pOwner->OnRecordedEvent(*reinterpret_cast<const xEvent*>(pData->data));
  }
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
  m_pMouseLink = std::make_shared<WatchLink>();
  m_pMouseLink->pOwner = this;
  auto* pArgument = NewWatchLinkArgument(m_pMouseLink);
  if (pthread_create(&m_pthListenMouseEvent, nullptr, MouseWatchMain, pArgument) == 0) {
    m_bMouseWatchStarted = true;
  } else {
    delete pArgument;
  }
}

void* CContextWnd::MouseWatchMain(void* pArgument) {
  const std::shared_ptr<WatchLink> link = TakeWatchLink(pArgument);
  // The window's end of the watch, once it is over (or gone already).
  const auto finish = [&link] {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->pOwner != nullptr) link->pOwner->m_bMouseWatchDone = true;
  };
  Display* pDisplay = XOpenDisplay(nullptr);
  if (pDisplay == nullptr) {
    printf("连接X服务失败！\n");
    finish();
    return nullptr;
  }
  // The recording connection is busy while it records; questions about
  // the window go over a second one, the watch's own.
  Display* pQuery = XOpenDisplay(nullptr);
  XRecordRange* pRange = XRecordAllocRange();
  if (pRange == nullptr || pQuery == nullptr) {
    printf(pRange == nullptr ? "无法分配XRecordRange\n" : "连接X服务失败！\n");
    if (pRange != nullptr) XFree(pRange);
    if (pQuery != nullptr) XCloseDisplay(pQuery);
    XCloseDisplay(pDisplay);
    finish();
    return nullptr;
  }
  pRange->device_events.first = ButtonPress;
  pRange->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  const XRecordContext context = XRecordCreateContext(pDisplay, 0, &clients, 1, &pRange, 1);
  XFree(pRange);
  if (context == 0) {
    printf("创建事件记录上下文失败！\n");
    XCloseDisplay(pQuery);
    XCloseDisplay(pDisplay);
    finish();
    return nullptr;
  }
  bool bStop = true;
  {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->pOwner != nullptr) {
      link->pOwner->m_pMouseQuery = pQuery;
      bStop = link->pOwner->m_bMouseWatchStop;
      FLOW_LOG(LOG_INFO, "ListenMouseEventThread recording");
    }
  }
  g_display = pDisplay;
  g_context = context;
  XSync(pDisplay, False);
  // A stop that came before the context existed freed nothing.
  if (bStop) {
    StopMouseWatch(pDisplay);
  } else {
    XRecordEnableContext(pDisplay, context, callback, reinterpret_cast<XPointer>(link.get()));
  }
  g_context = 0;
  g_display = nullptr;
  {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->pOwner != nullptr) link->pOwner->m_pMouseQuery = nullptr;
  }
  XCloseDisplay(pDisplay);
  XCloseDisplay(pQuery);
  printf("ListenMouseEventThread线程退出\n");
  fflush(stdout);
  finish();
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

// The watch may not have its context yet: stop until it has ended, or
// leave it to the process end when it has not ended in time (no X
// connection to stop it over, say).
void CContextWnd::JoinMouseWatch() {
  if (!m_bMouseWatchStarted) return;
  m_bMouseWatchStop = true;
  Display* pDisplay = XOpenDisplay(nullptr);
  const gint64 nDeadline = g_get_monotonic_time() + kMouseWatchExitMs * G_TIME_SPAN_MILLISECOND;
  while (!m_bMouseWatchDone && g_get_monotonic_time() < nDeadline) {
    if (pDisplay != nullptr) StopMouseWatch(pDisplay);
    g_usleep(10 * 1000);
  }
  if (pDisplay != nullptr) XCloseDisplay(pDisplay);
  // Joined at once when it has ended; otherwise detached.
  if (!JoinWatchWithin(m_pthListenMouseEvent, *m_pMouseLink, m_bMouseWatchDone ? kMouseWatchExitMs : 0))
    FLOW_LOG(LOG_ERROR, "ListenMouseEventThread still running at exit");
  m_pMouseLink.reset();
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
