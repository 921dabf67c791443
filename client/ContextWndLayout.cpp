// The browser inside the main window: creation, layout rule, focus
// hand-over, title bar and border, centring.

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <cstdio>

#include "ContextWnd.h"
#include "DetailedLog.h"
#include "SimpleHandler.h"

// The view is a GTK widget and is created on the main thread; the thread
// only queues its creation and then starts the key watch.
gpointer CContextWnd::CreateBrowserThread(gpointer pThis) {
  // g_idle_add may be called from a worker thread; its callback runs later in the main loop. The
  // key watch can therefore start before the view exists, and the object must outlive both.
  g_idle_add(CreateBrowserOnMainThread, pThis);
  static_cast<CContextWnd*>(pThis)->StartUKeyListenThread();
  return nullptr;
}

// Runs once on the main loop. The order matters: hand-overs and held activates may still settle
// the first URL, so it is read only after both, and the view is created with it.
gboolean CContextWnd::CreateBrowserOnMainThread(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  // A URL handed over before now is the view's first load: no page is
  // begun and then stopped for it.
  self->TakeHandOversSentSoFar();
  // The flag is up just around the held activates, at a point where this method has not created
  // the view yet.
  self->m_bMakingBrowser = true;
  self->CarryOutHeldActivates();
  self->m_bMakingBrowser = false;
  // The first non-empty string wins: m_strFirstUrl, then s_strUrl, then m_strCurPath. With the
  // first empty and s_strUrl set, s_strUrl is loaded. If all three are empty, no load will begin,
  // which is why the empty case is handled separately below.
  const std::string strUrl = !self->m_strFirstUrl.empty() ? self->m_strFirstUrl
                             : s_strUrl.empty()           ? self->m_strCurPath
                                                          : s_strUrl;
  WebKitWebView* pView = self->m_pHandler->CreateBrowser(self->m_pBox5, strUrl);
  self->WatchPageView(pView);
  // Comes after CreateBrowser because updateButtonVisibility does nothing while the handler counts
  // no browser.
  self->updateButtonVisibility();
  // Hand-overs that come from now on wait until the first load has begun.
  if (strUrl.empty()) self->ShowPageAndHandOvers();
  return G_SOURCE_REMOVE;
}

// With its own title bar the window shows the border and the title; without
// it the browser fills the whole window.
void CContextWnd::updateButtonVisibility(bool) {
  if (m_pHandler == nullptr || m_pHandler->GetBrowserCount() == 0) return;
  // m_pBox5 holds the page and so must not be in this list. m_pBox2 is not listed either; its own
  // visible flag stays as it is.
  GtkWidget* borders[] = {m_pBoxTop, m_pBox1, m_pBox3, m_pBox4, m_pBox6,
                          m_pBox7,   m_pBox8, m_pBox9};
  for (GtkWidget* pBox : borders) {
    if (pBox == nullptr) continue;
    gtk_widget_set_visible(pBox, m_bCaption);
  }
}

// Needs the widgets to exist already; a box or button that is null is skipped. Each handler
// receives this object as a bare pointer, so it must stay alive as long as the signals can fire.
void CContextWnd::ConnectWindowSignals() {
  struct {
    GtkWidget* pBox;
  } boxes[] = {{m_pBox1}, {m_pBox2}, {m_pBox3}, {m_pBox4}, {m_pBox6},
               {m_pBox7}, {m_pBox8}, {m_pBox9}, {m_pBOX_title}};
  for (auto& b : boxes) {
    if (b.pBox == nullptr) continue;
    // GDK delivers only the event kinds a widget has asked for, so without this mask the two
    // signals might not arrive.
    gtk_widget_add_events(b.pBox, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(b.pBox, "button-press-event", G_CALLBACK(on_button_press), this);
    // The title strip has no resize cursor, and m_pBox2 is connected after the loop, so no box
    // gets the enter handler twice.
    if (b.pBox != m_pBOX_title && b.pBox != m_pBox2)
      g_signal_connect(b.pBox, "enter-notify-event", G_CALLBACK(on_enter_notify), this);
  }
  if (m_pBox2 != nullptr)
    g_signal_connect(m_pBox2, "enter-notify-event", G_CALLBACK(on_enter_notify), this);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_window_close), this);
  // GLib needs this id if the destroy handler is to be disconnected before the window goes.
  m_nDestroyHandler =
      g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in_event), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out_event), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state_event), this);
  if (m_pMinBtn) g_signal_connect(m_pMinBtn, "clicked", G_CALLBACK(button_min_click), this);
  if (m_pMaxBtn) g_signal_connect(m_pMaxBtn, "clicked", G_CALLBACK(button_max_click), this);
  if (m_pRestoreBtn)
    g_signal_connect(m_pRestoreBtn, "clicked", G_CALLBACK(button_restore_click), this);
  if (m_pCloseBtn)
    g_signal_connect(m_pCloseBtn, "clicked", G_CALLBACK(button_close_click), this);
  if (m_pGologinBtn)
    g_signal_connect(m_pGologinBtn, "clicked", G_CALLBACK(button_gologin_click), this);
}

// Arrives on moves and size changes. FALSE lets GTK go on with its own handling of the new size.
gboolean CContextWnd::on_configure_event(GtkWidget* pWidget, GdkEventConfigure* pEvent,
                                         gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->m_pHandler != nullptr && self->m_pHandler->GetBrowserCount() > 0) {
    // Applies the border rule again, since gtk_widget_show_all also shows boxes that the rule had
    // hidden.
    self->updateButtonVisibility();
    gtk_window_set_default_size(GTK_WINDOW(pWidget), pEvent->width, pEvent->height);
  }
  return FALSE;
}

// Focus coming into the window goes on to the page.
gboolean CContextWnd::on_focus_in_event(GtkWidget*, GdkEventFocus*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->m_pHandler == nullptr) return FALSE;
  // The focus goes to the browser with id 1; until that one exists, nothing is grabbed.
  WebKitWebView* pView = self->m_pHandler->GetBrowserFromId(1);
  if (pView != nullptr) gtk_widget_grab_focus(GTK_WIDGET(pView));
  return FALSE;
}

gboolean CContextWnd::on_focus_out_event(GtkWidget*, GdkEventFocus*, gpointer) {
  return FALSE;
}

// Keeps the two buttons right when the window is maximized or restored by other means than they,
// such as the window manager.
gboolean CContextWnd::on_window_state_event(GtkWidget*, GdkEventWindowState* pEvent,
                                            gpointer pThis) {
  // The mask tells which states changed, the new state their values. A mere focus change lacks the
  // maximized bit and leaves the buttons alone.
  if (pEvent->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    static_cast<CContextWnd*>(pThis)->changeButtonState(
        (pEvent->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  }
  return FALSE;
}

// Shows one of the two buttons and hides the other. If either is missing, nothing changes, so a
// lone button is never hidden.
void CContextWnd::changeButtonState(bool bMaximized) {
  if (m_pMaxBtn == nullptr || m_pRestoreBtn == nullptr) return;
  gtk_widget_set_visible(m_pMaxBtn, !bMaximized);
  gtk_widget_set_visible(m_pRestoreBtn, bMaximized);
}

// Hands the drag to the window manager, which expects the pointer's place in root coordinates, not
// relative to the box.
gboolean CContextWnd::on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                      gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  const int x = static_cast<int>(pEvent->x_root);
  const int y = static_cast<int>(pEvent->y_root);
  GtkWindow* pWindow = GTK_WINDOW(self->window);
  if (pWidget == self->m_pBOX_title) {
    gtk_window_begin_move_drag(pWindow, pEvent->button, x, y, pEvent->time);
    return TRUE;
  }
  // The boxes form a grid of three by three: 1 to 3 on top, 4 and 6 at the sides, 7 to 9 below,
  // with the page in 5.
  const struct {
    GtkWidget* pBox;
    GdkWindowEdge edge;
  } edges[] = {{self->m_pBox1, GDK_WINDOW_EDGE_NORTH_WEST}, {self->m_pBox2, GDK_WINDOW_EDGE_NORTH},
               {self->m_pBox3, GDK_WINDOW_EDGE_NORTH_EAST}, {self->m_pBox4, GDK_WINDOW_EDGE_WEST},
               {self->m_pBox6, GDK_WINDOW_EDGE_EAST},       {self->m_pBox7, GDK_WINDOW_EDGE_SOUTH_WEST},
               {self->m_pBox8, GDK_WINDOW_EDGE_SOUTH},      {self->m_pBox9, GDK_WINDOW_EDGE_SOUTH_EAST}};
  for (const auto& e : edges) {
    if (e.pBox == pWidget) {
      gtk_window_begin_resize_drag(pWindow, e.edge, pEvent->button, x, y, pEvent->time);
      break;
    }
  }
  // TRUE ends the event here, so that no parent widget acts on the same press.
  return TRUE;
}

// The cursor names must match the edges in on_button_press, or the pointer would promise another
// resize than the press begins.
gboolean CContextWnd::on_enter_notify(GtkWidget* pWidget, GdkEventCrossing*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  const struct {
    GtkWidget* pBox;
    const char* pszCursor;
  } cursors[] = {{self->m_pBox1, "nw-resize"}, {self->m_pBox2, "n-resize"},
                 {self->m_pBox3, "ne-resize"}, {self->m_pBox4, "w-resize"},
                 {self->m_pBox6, "e-resize"},  {self->m_pBox7, "sw-resize"},
                 {self->m_pBox8, "s-resize"},  {self->m_pBox9, "se-resize"}};
  for (const auto& c : cursors) {
    if (c.pBox == pWidget) set_cursor(pWidget, c.pszCursor);
  }
  return FALSE;
}

void CContextWnd::set_cursor(GtkWidget* pWidget, const char* pszName) {
  GdkWindow* pGdkWindow = gtk_widget_get_window(pWidget);
  // A widget has no GdkWindow before it is realized.
  if (pGdkWindow == nullptr) return;
  GdkCursor* pCursor = gdk_cursor_new_from_name(gtk_widget_get_display(pWidget), pszName);
  gdk_window_set_cursor(pGdkWindow, pCursor);
  // The GDK window keeps its own reference to the cursor, so ours is dropped. A theme without that
  // name yields null, which sets the parent window's cursor.
  if (pCursor != nullptr) g_object_unref(pCursor);
}

void CContextWnd::button_min_click(GtkWidget*, gpointer pThis) {
  printf("button_min_click\n");
  gtk_window_iconify(GTK_WINDOW(static_cast<CContextWnd*>(pThis)->window));
}

void CContextWnd::button_max_click(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  printf("button_max_click\n");
  gtk_window_maximize(GTK_WINDOW(self->window));
  // Switches the buttons at once; the window-state event sets them again when the window manager
  // has acted.
  self->changeButtonState(true);
}

namespace {

// The restore for clicks after the first refresh has run. It goes to the stored place instead of
// the centre, and the three pauses hold the main loop for 3 × 50 = 150 ms.
gboolean do_restore_in_main_thread(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  for (int i = 0; i < 3; ++i) {
    gtk_window_unmaximize(GTK_WINDOW(self->window));
    g_usleep(50 * 1000);
  }
  gtk_window_move(GTK_WINDOW(self->window), self->m_nRestoreX, self->m_nRestoreY);
  if (self->m_nRestoreButtonTimes == 0) {
    gtk_widget_hide(self->window);
    gtk_widget_show_all(self->window);
    self->m_nRestoreButtonTimes = 1;
  }
  return G_SOURCE_REMOVE;
}

gboolean delayed_restore_refresh(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  gtk_widget_queue_draw(self->window);
  GtkAllocation allocation;
  gtk_widget_get_allocation(self->window, &allocation);
  gtk_widget_size_allocate(self->window, &allocation);
  if (self->m_pMaxBtn) gtk_widget_queue_draw(self->m_pMaxBtn);
  if (self->m_pRestoreBtn) gtk_widget_queue_draw(self->m_pRestoreBtn);
  // Two clicks before this idle callback runs queue it twice; the second run finds 1 here and does
  // not hide the window again.
  if (self->m_nRestoreButtonTimes == 0) {
    gtk_widget_hide(self->window);
    // Showing everything also brings back both title buttons and the hidden border, so the two
    // calls below must follow it.
    gtk_widget_show_all(self->window);
    self->changeButtonState(false);
    self->updateButtonVisibility();
    self->m_nRestoreButtonTimes = 1;
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// m_nRestoreButtonTimes works as a flag. While it is 0, the click restores and centres here and
// queues the refresh that sets it to 1; from then on do_restore_in_main_thread does the work.
void CContextWnd::button_restore_click(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  printf("button_restore_click\n");
  if (self->m_nRestoreButtonTimes != 0) {
    g_idle_add(do_restore_in_main_thread, self);
    return;
  }
  // Holds the main loop for 3 × 150 = 450 ms; no other event is handled meanwhile.
  for (int i = 0; i < 3; ++i) {
    gtk_window_unmaximize(GTK_WINDOW(self->window));
    g_usleep(150 * 1000);
  }
  self->changeButtonState(false);
  gtk_window_set_position(GTK_WINDOW(self->window), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(self->window));
  g_idle_add(delayed_restore_refresh, self);
}

void CContextWnd::showWnd() { gtk_widget_show_all(window); }

// Unlike the other callbacks here, it takes the GtkWindow itself as its argument, not the
// CContextWnd.
gboolean CContextWnd::center_window(gpointer pWindow) {
  GtkWindow* pGtkWindow = GTK_WINDOW(pWindow);
  GdkScreen* pScreen = gtk_window_get_screen(pGtkWindow);
  int nWidth = 0, nHeight = 0;
  gtk_window_get_size(pGtkWindow, &nWidth, &nHeight);
  // On a screen of 1920 by 1080, a window of 1000 by 600 goes to x = 460, y = 240.
  const int x = (gdk_screen_get_width(pScreen) - nWidth) / 2;
  const int y = (gdk_screen_get_height(pScreen) - nHeight) / 2;
  // Showing the window realizes it; before that there may be no GdkWindow to ask for the server's
  // time.
  gtk_widget_show(GTK_WIDGET(pGtkWindow));
  GdkWindow* pGdkWindow = gtk_widget_get_window(GTK_WIDGET(pGtkWindow));
  // A window manager only hands focus on with a time stamp of the server.
  const guint32 nTime = pGdkWindow ? gdk_x11_get_server_time(pGdkWindow) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(pGtkWindow, nTime);
  // Moved after it is shown, because window managers often choose the first place of a new window
  // themselves.
  gtk_window_move(pGtkWindow, x, y);
  return G_SOURCE_REMOVE;
}

// Brings the window back to 1000 by 600 in the middle of the screen, whatever its size was.
gboolean CContextWnd::restore_window_size(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  GtkWindow* pWindow = GTK_WINDOW(self->window);
  if (gtk_window_is_maximized(pWindow)) {
    // Unmaximizing is only a request. The loop below handles the events pending so far before the
    // new size is set, and other callbacks may run inside it.
    gtk_window_unmaximize(pWindow);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  GdkScreen* pScreen = gtk_window_get_screen(pWindow);
  const int x = (gdk_screen_get_width(pScreen) - 1000) / 2;
  const int y = (gdk_screen_get_height(pScreen) - 600) / 2;
  gdk_display_flush(gdk_display_get_default());
  GdkWindow* pGdkWindow = gtk_widget_get_window(self->window);
  // Place and size go out in one request; a window not yet realized is left as it is.
  if (pGdkWindow != nullptr) gdk_window_move_resize(pGdkWindow, x, y, 1000, 600);
  return G_SOURCE_REMOVE;
}
