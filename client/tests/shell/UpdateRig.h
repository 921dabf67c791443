#pragma once
// Test rig of the update controller: a controller that records the update
// steps it is asked for, a parent window carrying the main window's
// "VOMU-message" signal, and an answerer for the message dialogs.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "UpdateWnd.h"

// The package and resource steps only counted.
class RecordingUpdateWnd : public CUpdateWnd {
 public:
  int UpdateSetUp() override {
    ++m_nSetUp;
    return 0;
  }
  int UpdateResFile() override {
    ++m_nResFile;
    return 0;
  }
  int m_nSetUp = 0;
  int m_nResFile = 0;
};

// A toplevel registered like the main window; records each message text.
class ParentWindow {
 public:
  ParentWindow() {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (g_signal_lookup("VOMU-message", G_OBJECT_TYPE(m_pWindow)) == 0) {
      g_signal_new("VOMU-message", G_OBJECT_TYPE(m_pWindow), G_SIGNAL_RUN_FIRST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
    }
    g_signal_connect(m_pWindow, "VOMU-message", G_CALLBACK(OnMessage), this);
  }
  ~ParentWindow() { gtk_widget_destroy(m_pWindow); }
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;

  GtkWidget* m_pWindow = nullptr;
  std::vector<std::string> m_vecMessages;

 private:
  static void OnMessage(GtkWidget*, gpointer pszText, gpointer pThis) {
    static_cast<ParentWindow*>(pThis)->m_vecMessages.push_back(static_cast<const char*>(pszText));
  }
};

// Answers every message dialog that appears on this thread's main loop with
// one response and records its text; stops when destroyed.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(int nResponse) : m_nResponse(nResponse) {
    m_nSource = g_timeout_add(50, Tick, this);
  }
  ~DialogAnswerer() { g_source_remove(m_nSource); }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  std::vector<std::string> m_vecTexts;
  std::vector<std::string> m_vecTitles;

 private:
  static gboolean Tick(gpointer pThis) {
    auto* self = static_cast<DialogAnswerer*>(pThis);
    GList* pList = gtk_window_list_toplevels();
    for (GList* p = pList; p != nullptr; p = p->next) {
      if (!GTK_IS_MESSAGE_DIALOG(p->data) || !gtk_widget_get_visible(GTK_WIDGET(p->data))) continue;
      gchar* pszText = nullptr;
      g_object_get(p->data, "text", &pszText, nullptr);
      self->m_vecTexts.push_back(pszText ? pszText : "");
      g_free(pszText);
      const char* pszTitle = gtk_window_get_title(GTK_WINDOW(p->data));
      self->m_vecTitles.push_back(pszTitle ? pszTitle : "");
      gtk_dialog_response(GTK_DIALOG(p->data), self->m_nResponse);
    }
    g_list_free(pList);
    return G_SOURCE_CONTINUE;
  }

  int m_nResponse;
  guint m_nSource = 0;
};
