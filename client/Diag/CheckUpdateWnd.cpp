/*
 * Builds a small animated window from a resource layout and keeps its own reference to it for the
 * life of the object. ShowCheckUpdateWnd and the close button only show and hide that one window,
 * so it can be used again for a later check. The destructor is the one place that destroys it.
 */
#include "CheckUpdateWnd.h"

#include <cstdio>

#include "ScreenResolution.h"

CCheckUpdateWnd::CCheckUpdateWnd() {
  const bool bLarge = UseLargeResources(ScreenDpi());
  const char* pszUi = bLarge ? "/res/CheckUpdateWnd1.5.glade" : "/res/CheckUpdateWnd.glade";
  const char* pszCss = bLarge ? "/res/checkupdatewnd1.5.css" : "/res/checkupdatewnd.css";

  m_pCheckUpdatebuilder = gtk_builder_new();
  if (!gtk_builder_add_from_resource(m_pCheckUpdatebuilder, pszUi, nullptr))
    printf("Failed to load res/CheckUpdateWnd.glade resource\n");

  // Gives null for an id the layout lacks. The image and the close button may be missing; the
  // window may not.
  auto widget = [this](const char* pszId) {
    GObject* pObject = gtk_builder_get_object(m_pCheckUpdatebuilder, pszId);
    return pObject ? GTK_WIDGET(pObject) : nullptr;
  };
  m_pCheckUpdateWindow = widget("checkupdatewnd");
  m_pImageGif = widget("checkupdatewnd_gif_image");
  m_pButtonClose = widget("checkupdatewnd_close_btn");
  // Ends construction with no handlers and no stylesheet; ShowCheckUpdateWnd then does nothing.
  if (m_pCheckUpdateWindow == nullptr) return;
  // The window belongs to us from here on, not to the builder.
  g_object_ref_sink(m_pCheckUpdateWindow);

  if (m_pImageGif != nullptr)
    gtk_image_set_from_resource(GTK_IMAGE(m_pImageGif), "/res/skin/gif/gif_login.gif");
  if (m_pButtonClose != nullptr)
    g_signal_connect(m_pButtonClose, "clicked", G_CALLBACK(button_close_click), this);
  gtk_widget_add_events(m_pCheckUpdateWindow, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(m_pCheckUpdateWindow, "button-press-event", G_CALLBACK(on_button_press),
                   this);
  AddResourceCss(pszCss);
}

CCheckUpdateWnd::~CCheckUpdateWnd() {
  if (m_pCheckUpdateWindow != nullptr) {
    // Destroying removes the window from the screen, while the reference taken in the constructor
    // keeps the pointer valid until the unref that follows.
    gtk_widget_destroy(m_pCheckUpdateWindow);
    g_object_unref(m_pCheckUpdateWindow);
  }
  if (m_pCheckUpdatebuilder != nullptr) g_object_unref(m_pCheckUpdatebuilder);
}

void CCheckUpdateWnd::ShowCheckUpdateWnd() {
  if (m_pCheckUpdateWindow == nullptr) return;
  gtk_widget_show_all(m_pCheckUpdateWindow);
  gtk_window_set_position(GTK_WINDOW(m_pCheckUpdateWindow), GTK_WIN_POS_CENTER);
}

void CCheckUpdateWnd::button_close_click(GtkWidget*, gpointer pThis) {
  gtk_widget_hide(static_cast<CCheckUpdateWnd*>(pThis)->m_pCheckUpdateWindow);
}

gboolean CCheckUpdateWnd::on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                          gpointer) {
  return DragByTitleStrip(pWidget, pEvent, 45);
}
