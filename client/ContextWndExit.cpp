// The way out of the client: exit prompt, stop of the watches, close of all
// browsers; and the tray icon with its menu.

#include <X11/Xlib.h>

#include <cstdio>

#include "ContextWnd.h"
#include "DetailedLog.h"
#include "ExitPrompt.h"
#include "ModalDialogs.h"
#include "SimpleHandler.h"

// The prompt's response, or GTK_RESPONSE_NONE when a prompt is already open
// (a second close request is ignored). Later starts are held meanwhile, as
// behind a box: declined, they are carried out; confirmed, they stay held
// until the quit answers them as ending (or GiveUpExit, when the question
// after the prompt is declined).
int CContextWnd::RunExitPrompt() {
  if (m_pExitWidget != nullptr) return GTK_RESPONSE_NONE;
  // Set before the dialog runs: from here HoldOrEndActivate holds a later start's hand-over
  // instead of letting it load a page behind the prompt.
  m_bExitAsked = true;
  auto* pPrompt = new CExitPrompt(window);
  m_pExitWidget = pPrompt->m_pExitPrompt;
  // If the prompt has no widget, nothing is asked and this value stands. It is not OK, so the exit
  // counts as declined and m_bExitAsked does not stay set.
  int nResponse = GTK_RESPONSE_NONE;
  if (m_pExitWidget != nullptr) {
    gtk_widget_show_all(m_pExitWidget);
    nResponse = RunModalDialog(GTK_DIALOG(m_pExitWidget));
    gtk_widget_destroy(m_pExitWidget);
  }
  delete pPrompt;
  m_pExitWidget = nullptr;
  // Anything but OK declines, also closing the prompt by its frame. m_pExitWidget is already null
  // here, so a new close request can open a prompt again.
  if (nResponse != GTK_RESPONSE_OK) GiveUpExit();
  return nResponse;
}

// While a download runs the user confirms once more; true means go on.
bool CContextWnd::ConfirmWhileDownloading() {
  if (m_pHandler == nullptr || !m_pHandler->IsDownLoading()) return true;
  if (show_message_dialog(window, "正在下载文件，确认退出？", "提示",
                          GTK_BUTTONS_OK_CANCEL) == GTK_RESPONSE_OK)
    return true;
  FLOW_LOG(LOG_INFO, "正在下载文件，取消退出");
  // The first prompt was confirmed, so m_bExitAsked is still set. Without this call the client
  // would run on while each later start stayed held.
  GiveUpExit();
  return false;
}

void CContextWnd::button_close_click(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  printf("button_close_click\n");
  if (self->m_pExitWidget != nullptr) return;
  if (self->RunExitPrompt() != GTK_RESPONSE_OK) return;
  FLOW_LOG(LOG_INFO, "程序退出");
  printf("[日志] [%20s, %20s,%d] 客户端程序退出！\n", __FILE__, __func__, __LINE__);
  if (!self->ConfirmWhileDownloading()) return;
  // EndHandOvers, reached through OnAppExit, answers the waiting starts before the browsers they
  // wanted to use are closed.
  self->OnAppExit();
  self->OnCloseBrowser();
}

gboolean CContextWnd::on_window_close(GtkWidget*, GdkEvent*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  // TRUE stops GTK's default handling of the close, which would destroy the window under the open
  // prompt.
  if (self->m_pExitWidget != nullptr) return TRUE;
  if (self->RunExitPrompt() != GTK_RESPONSE_OK) {
    printf("用户取消操作\n");
    return TRUE;
  }
  printf("用户点击了确认\n");
  FLOW_LOG(LOG_INFO, "程序退出");
  printf("[日志] [%20s, %20s,%d] 客户端程序退出！\n", __FILE__, __func__, __LINE__);
  // Asked here rather than through ConfirmWhileDownloading, because consent has to return FALSE:
  // OnAppExit and OnCloseBrowser then run once, from on_window_destroy.
  if (self->m_pHandler != nullptr && self->m_pHandler->IsDownLoading()) {
    if (show_message_dialog(self->window, "正在下载文件，确认退出？", "提示",
                            GTK_BUTTONS_OK_CANCEL) == GTK_RESPONSE_OK)
      return FALSE;  // GTK destroys the window; on_window_destroy ends the client
    FLOW_LOG(LOG_INFO, "正在下载文件，取消退出");
    self->GiveUpExit();
    return TRUE;
  }
  self->OnAppExit();
  self->OnCloseBrowser();
  // TRUE even though the exit was confirmed: OnAppExit has only hidden the window, and GTK must
  // not destroy it while the browsers are closing.
  return TRUE;
}

void CContextWnd::on_window_destroy(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  printf("[日志] [%20s, %20s,%d] 客户端程序退出！\n", __FILE__, __func__, __LINE__);
  self->m_nDestroyHandler = 0;
  // Cleared before OnAppExit, which then skips hiding the window; QuitListenFocus sends no wake-up
  // to it, and DispatchPageSignal carries out no more page members.
  self->window = nullptr;
  self->OnAppExit();
  self->OnCloseBrowser();
}

// The page's close, queued by the D-Bus receiver.
gboolean CContextWnd::WebCloseWindow(gpointer pThis) {
  // Runs from an idle source, so the prompt's loop does not nest inside the D-Bus filter. Every
  // path returns 0, which removes the source: one queued close asks at most once.
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->m_pExitWidget != nullptr) return 0;
  if (self->RunExitPrompt() != GTK_RESPONSE_OK) return 0;
  FLOW_LOG(LOG_INFO, "程序退出");
  printf("[日志] [%20s, %20s,%d] 客户端程序退出！\n", __FILE__, __func__, __LINE__);
  if (!self->ConfirmWhileDownloading()) return 0;
  self->OnAppExit();
  self->OnCloseBrowser();
  return 0;
}

void CContextWnd::menu_close_window(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  if (self->m_pExitWidget != nullptr) return;
  if (self->RunExitPrompt() != GTK_RESPONSE_OK) {
    printf("用户取消操作\n");
    return;
  }
  printf("用户点击了确认\n");
  self->OnAppExit();
  self->OnCloseBrowser();
}

bool CContextWnd::OnAppExit() {
  FLOW_LOG(LOG_INFO, "程序退出");
  // Acts only the first time, so OnAppExit may run again, for example when the window is destroyed
  // after a confirmed close. Starts that arrive later are answered as ending.
  EndHandOvers();
  // The mouse watch records over an X connection of its own; freeing its
  // context over another one ends the recording.
  Display* pDisplay = XOpenDisplay(nullptr);
  if (pDisplay == nullptr) {
    printf("连接X服务失败！\n");
  } else {
    StopMouseWatch(pDisplay);
    XCloseDisplay(pDisplay);
  }
  // Null when the call comes from on_window_destroy.
  if (window != nullptr) gtk_widget_hide(window);
  // Only sets the stop flag and wakes the watch; waiting for its thread is left to JoinFocusWatch.
  QuitListenFocus();
  QuitUkeyListenThread();
  return true;
}

void CContextWnd::OnCloseBrowser() {
  if (m_pHandler == nullptr) return;
  printf("浏览器窗口数量：%d\n", m_pHandler->GetBrowserCount());
  m_pHandler->CloseAllBrowsers(true);
}

void CContextWnd::on_custom_message(GtkWidget*, gpointer pszMessage, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  const char* pszText = static_cast<const char*>(pszMessage);
  // A null text is ignored, as is any text other than the two below. The quit text ends the client
  // without the prompt or the download question.
  if (pszText == nullptr) return;
  if (g_strcmp0(pszText, "vomu_restart_client") == 0) {
    self->restart();
  } else if (g_strcmp0(pszText, "vomu_quit_client") == 0) {
    self->OnAppExit();
    self->OnCloseBrowser();
  }
}

// Tray icon and menu.

void CContextWnd::return_to_main(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  printf("显示主界面111111\n");
  center_window(self->window);
  printf("显示主界面\n");
}

void CContextWnd::tray_checkupdate(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  center_window(self->window);
  // Cleared before the update starts, the same order as for the page's vomu_cef_update.
  self->m_bUpdateAuto = false;
  printf("jianchagenxgin\n");
  self->StartUpdateThread();
}

void CContextWnd::show_aboutwnd(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  // Made on first use and kept, so a second click shows the same object again.
  if (self->m_pAboutWnd == nullptr) self->m_pAboutWnd = new CAboutWnd(self->window);
  self->m_pAboutWnd->ShowAboutWnd();
}

gboolean CContextWnd::tray_icon_on_left_click(GtkStatusIcon*, GdkEventButton* pEvent,
                                              gpointer pThis) {
  // GDK reports a double click as two presses plus a GDK_2BUTTON_PRESS; the type test drops that
  // extra event.
  if (pEvent->button == 1 && pEvent->type == GDK_BUTTON_PRESS) {
    auto* self = static_cast<CContextWnd*>(pThis);
    gtk_window_present(GTK_WINDOW(self->window));
    g_idle_add(center_window, self->window);
  }
  return FALSE;
}

gboolean CContextWnd::tray_icon_on_right_click(GtkStatusIcon*, GdkEventButton* pEvent,
                                               gpointer pThis) {
  // FALSE lets the other buttons go on to further handlers of the event.
  if (pEvent->button != 3) return FALSE;
  auto* self = static_cast<CContextWnd*>(pThis);
  self->menu = gtk_menu_new();
  self->menu_item_return = gtk_menu_item_new_with_label("显示主界面");
  self->menu_item_checkupdate = gtk_menu_item_new_with_label("检查更新");
  self->menu_item_about = gtk_menu_item_new_with_label("关于");
  self->menu_item_quit = gtk_menu_item_new_with_label("退出");
  g_signal_connect(self->menu_item_return, "activate", G_CALLBACK(return_to_main), self);
  g_signal_connect(self->menu_item_checkupdate, "activate", G_CALLBACK(tray_checkupdate),
                   self);
  g_signal_connect(self->menu_item_about, "activate", G_CALLBACK(show_aboutwnd), self);
  g_signal_connect(self->menu_item_quit, "activate", G_CALLBACK(menu_close_window), self);
  // The order of this list is the order of the entries from top to bottom.
  for (GtkWidget* pItem : {self->menu_item_return, self->menu_item_checkupdate,
                           self->menu_item_about, self->menu_item_quit})
    gtk_menu_shell_append(GTK_MENU_SHELL(self->menu), pItem);
  // Popping up a menu does not show its items; without this call they would stay invisible.
  gtk_widget_show_all(self->menu);
  // The click is passed on as the trigger, from which GTK takes the pointer device and the time
  // for its grab.
  gtk_menu_popup_at_pointer(GTK_MENU(self->menu), reinterpret_cast<GdkEvent*>(pEvent));
  return FALSE;
}
