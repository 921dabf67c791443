#pragma once
// CExitPrompt: asks the user to confirm leaving the client. The owner runs
// m_pExitPrompt as a modal dialog and destroys it: OK (-5) means exit,
// Cancel (-6) or the close button (no response) means stay.

#include <gtk/gtk.h>

class CExitPrompt {
 public:
  explicit CExitPrompt(GtkWidget* parent);
  ~CExitPrompt() {}

  void ShowCExitPrompt();

  GtkWidget* m_pExitPrompt = nullptr;
  GtkWidget* m_pButtonClose = nullptr;
  GtkWidget* m_pParentWnd = nullptr;
  GtkBuilder* m_pExitbuilder = nullptr;
  GtkWidget* m_pTextView = nullptr;
  GtkWidget* m_pImgGif = nullptr;
  GtkWidget* m_pButtonOk = nullptr;
  GtkWidget* m_pButtonCancel = nullptr;

  static void button_close_click(GtkWidget* pButton, gpointer pThis);
  static void button_Ok_click(GtkWidget* pButton, gpointer pThis);
  static void button_Cancel_click(GtkWidget* pButton, gpointer pThis);
  static gboolean on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                  gpointer pThis);
};
