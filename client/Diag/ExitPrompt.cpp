/*
 * Builds the exit confirmation from a resource layout and turns its clicks into dialog responses.
 * OK and Cancel send a response and leave the dialog on screen, while the close button sends none
 * and hides it. The code that runs the dialog therefore decides what an answer leads to, and
 * nothing here ends the client. The handlers hold a pointer to this object, so it must outlive the
 * dialog.
 */
#include "ExitPrompt.h"

#include <cstdio>

#include "ScreenResolution.h"

CExitPrompt::CExitPrompt(GtkWidget* parent) : m_pParentWnd(parent) {
  const bool bLarge = UseLargeResources(ScreenDpi());
  const char* pszUi = bLarge ? "/res/ExitPrompt1.5.ui" : "/res/ExitPrompt.ui";
  const char* pszCss = bLarge ? "/res/exitprompt1.5.css" : "/res/exitprompt.css";

  m_pExitbuilder = gtk_builder_new();
  if (!gtk_builder_add_from_resource(m_pExitbuilder, pszUi, nullptr))
    printf("Failed to load res/ExitPrompt.ui resource\n");

  auto widget = [this](const char* pszId) {
    // An id missing from the layout gives null, since the GTK cast lets null through.
    return GTK_WIDGET(gtk_builder_get_object(m_pExitbuilder, pszId));
  };
  m_pExitPrompt = widget("ExitPrompt_Wnd");
  m_pButtonClose = widget("ExitPrompt_close_btn");
  m_pButtonOk = widget("ExitPrompt_ok_btn");
  m_pButtonCancel = widget("ExitPrompt_cancel_btn");
  m_pImgGif = widget("ExitPrompt_gif");
  m_pTextView = widget("ExitPrompt_textview");
  // Leaves the object without handlers or text; ShowCExitPrompt then does nothing.
  if (m_pExitPrompt == nullptr) return;

  g_signal_connect(m_pButtonClose, "clicked", G_CALLBACK(button_close_click), this);
  g_signal_connect(m_pButtonOk, "clicked", G_CALLBACK(button_Ok_click), this);
  g_signal_connect(m_pButtonCancel, "clicked", G_CALLBACK(button_Cancel_click), this);
  gtk_widget_add_events(m_pExitPrompt, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(m_pExitPrompt, "button-press-event", G_CALLBACK(on_button_press), this);

  AddResourceCss(pszCss);

  GdkPixbufAnimation* pGif =
      gdk_pixbuf_animation_new_from_resource("/res/skin/gif/key.gif", nullptr);
  if (pGif != nullptr) {
    gtk_image_set_from_animation(GTK_IMAGE(m_pImgGif), pGif);
    // The image holds its own reference to the animation, so the local one can go.
    g_object_unref(pGif);
  }
  // Breaks between words where possible and inside a word that is too long for the line.
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(m_pTextView), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_justification(GTK_TEXT_VIEW(m_pTextView), GTK_JUSTIFY_CENTER);
  // -1 makes GTK measure the text up to its terminating zero.
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_pTextView)),
                           "您即将退出Marovia网银客户\n端，请拔出UsbKey。", -1);
  if (m_pParentWnd != nullptr)
    gtk_window_set_transient_for(GTK_WINDOW(m_pExitPrompt), GTK_WINDOW(m_pParentWnd));
  // Enter confirms, Escape stays.
  gtk_widget_grab_focus(m_pButtonOk);
}

void CExitPrompt::ShowCExitPrompt() {
  if (m_pExitPrompt == nullptr) return;
  gtk_widget_show_all(m_pExitPrompt);
  gtk_window_set_position(GTK_WINDOW(m_pExitPrompt), GTK_WIN_POS_CENTER);
}

void CExitPrompt::button_close_click(GtkWidget*, gpointer pThis) {
  printf("click close_buton\n");
  // Hiding ends a running gtk_dialog_run with GTK_RESPONSE_NONE, which is neither OK nor Cancel.
  gtk_widget_hide(static_cast<CExitPrompt*>(pThis)->m_pExitPrompt);
}

// The layout's top widget must be a GtkDialog for the response to reach the caller; a plain window
// would fail the cast.
void CExitPrompt::button_Ok_click(GtkWidget*, gpointer pThis) {
  printf("button_Ok_click\n");
  gtk_dialog_response(GTK_DIALOG(static_cast<CExitPrompt*>(pThis)->m_pExitPrompt),
                      GTK_RESPONSE_OK);
}

void CExitPrompt::button_Cancel_click(GtkWidget*, gpointer pThis) {
  printf("button_Cancel_click\n");
  gtk_dialog_response(GTK_DIALOG(static_cast<CExitPrompt*>(pThis)->m_pExitPrompt),
                      GTK_RESPONSE_CANCEL);
}

gboolean CExitPrompt::on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                      gpointer) {
  return DragByTitleStrip(pWidget, pEvent, 45);
}
