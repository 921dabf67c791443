/*
 * Declares a window object whose widget pointers are looked up once by the constructor and stay
 * null where the layout lacks the id; the handlers are static because GTK calls plain functions,
 * with the object passed last.
 */
#pragma once
// CAboutWnd: the client's name, installed version, browser-core version,
// rights notice and client serial.

#include <gtk/gtk.h>

class CAboutWnd {
 public:
  explicit CAboutWnd(GtkWidget* parent);
  ~CAboutWnd();

  void ShowAboutWnd();

  GtkWidget* m_pAboutWindow = nullptr;
  GtkWidget* m_pButtonClose = nullptr;
  GtkWidget* m_pParentWnd = nullptr;
  GtkBuilder* m_pAboutbuilder = nullptr;
  GtkWidget* m_pLabelName = nullptr;
  GtkWidget* m_pLabelVer = nullptr;
  GtkWidget* m_pLabelCoreVer = nullptr;
  GtkWidget* m_pLabelCopyRight = nullptr;
  GtkWidget* m_pEntrySN = nullptr;

  static void button_close_click(GtkWidget* pButton, gpointer pThis);
  static gboolean on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent,
                                  gpointer pThis);
};
