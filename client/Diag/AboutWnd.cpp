/*
 * Builds the about window from a resource layout in the constructor, fills in its texts once and
 * leaves showing it to ShowAboutWnd. The close button only hides it, so the same object can be
 * shown again, and the destructor is what destroys it. The signal handlers receive the object as
 * user data, so it has to live as long as the window.
 */
#include "AboutWnd.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "ScreenResolution.h"
#include "UpdateWnd.h"
#include "Utility.h"

CAboutWnd::CAboutWnd(GtkWidget* parent) : m_pParentWnd(parent) {
  // One flag picks both the layout and the stylesheet, so their sizes always match.
  const bool bLarge = UseLargeResources(ScreenDpi());
  const char* pszUi = bLarge ? "/res/AboutWnd1.5.glade" : "/res/AboutWnd.glade";
  const char* pszCss = bLarge ? "/res/aboutwnd1.5.css" : "/res/aboutwnd.css";

  m_pAboutbuilder = gtk_builder_new();
  if (!gtk_builder_add_from_resource(m_pAboutbuilder, pszUi, nullptr))
    printf("Failed to load res/AboutWnd.glade resource\n");

  auto widget = [this](const char* pszId) {
    return GTK_WIDGET(gtk_builder_get_object(m_pAboutbuilder, pszId));
  };
  m_pAboutWindow = widget("AboutWnd");
  m_pButtonClose = widget("AboutWnd_close_btn");
  m_pLabelName = widget("AboutWnd_Name_Lab");
  m_pLabelVer = widget("AboutWnd_Version_Lab");
  m_pLabelCoreVer = widget("AboutWnd_CoreVer_Lab");
  m_pLabelCopyRight = widget("AboutWnd_CopyRight_Lab");
  m_pEntrySN = widget("AboutWnd_SN_Entry");
  // Without the window nothing is connected or filled in, and ShowAboutWnd returns at once.
  if (m_pAboutWindow == nullptr) return;

  g_signal_connect(m_pButtonClose, "clicked", G_CALLBACK(button_close_click), this);
  gtk_widget_add_events(m_pAboutWindow, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(m_pAboutWindow, "button-press-event", G_CALLBACK(on_button_press),
                   this);
  AddResourceCss(pszCss);

  // The version is read once, here.
  gtk_label_set_text(GTK_LABEL(m_pLabelVer), CUpdateWnd::GetLocalSetupversion().c_str());
  char szCore[64];
  // These calls give the version of the library loaded at run time, not the one compiled against.
  // Three ten-digit numbers would make 42 characters, so the buffer is large enough.
  snprintf(szCore, sizeof(szCore), "WebKitGTK %u.%u.%u", webkit_get_major_version(),
           webkit_get_minor_version(), webkit_get_micro_version());
  gtk_label_set_text(GTK_LABEL(m_pLabelCoreVer), szCore);
  gtk_entry_set_text(GTK_ENTRY(m_pEntrySN), CUtility::GetClientSNex().c_str());

  if (m_pParentWnd != nullptr)
    gtk_window_set_transient_for(GTK_WINDOW(m_pAboutWindow), GTK_WINDOW(m_pParentWnd));
}

CAboutWnd::~CAboutWnd() {
  // The window goes first, while the builder still holds its references to the widgets.
  if (m_pAboutWindow != nullptr) gtk_widget_destroy(m_pAboutWindow);
  if (m_pAboutbuilder != nullptr) g_object_unref(m_pAboutbuilder);
}

void CAboutWnd::ShowAboutWnd() {
  if (m_pAboutWindow == nullptr) return;
  gtk_widget_show_all(m_pAboutWindow);
  gtk_window_set_position(GTK_WINDOW(m_pAboutWindow), GTK_WIN_POS_CENTER_ALWAYS);
}

void CAboutWnd::button_close_click(GtkWidget*, gpointer pThis) {
  printf("click close_buton\n");
  gtk_widget_hide(static_cast<CAboutWnd*>(pThis)->m_pAboutWindow);
}

gboolean CAboutWnd::on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                    gpointer) {
  return DragByTitleStrip(pWidget, pEvent, 45);
}
