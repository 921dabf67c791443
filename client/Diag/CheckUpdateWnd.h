#pragma once
// CCheckUpdateWnd: the small window shown while an update check runs, with
// an animation and a close button that cancels the check. Main thread only.

#include <gtk/gtk.h>

class CCheckUpdateWnd {
 public:
  // Builds the window without showing it.
  CCheckUpdateWnd();
  ~CCheckUpdateWnd();
  CCheckUpdateWnd(const CCheckUpdateWnd&) = delete;
  CCheckUpdateWnd& operator=(const CCheckUpdateWnd&) = delete;

  void ShowCheckUpdateWnd();

  GtkWidget* m_pCheckUpdateWindow = nullptr;
  // The update controller connects its own "clicked" handler after this
  // window's, so one click hides the window and then cancels the check.
  GtkWidget* m_pButtonClose = nullptr;
  GtkBuilder* m_pCheckUpdatebuilder = nullptr;
  GtkWidget* m_pImageGif = nullptr;

  static void button_close_click(GtkWidget* pButton, gpointer pThis);
  static gboolean on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                  gpointer pThis);
};
