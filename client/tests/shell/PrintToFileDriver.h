#pragma once
// Answers the engine's print dialog as a user does who prints to a file and
// looks for a folder: "Print to File" picked, its file's button clicked, and
// in the chooser GTK makes for it (and destroys when answered) the folder
// changed to each of the given ones in turn, every 300 ms (while its path
// bar may still be making its buttons and looking up their icons), kUp
// being her Alt+Up (the folder that holds the one shown, among the path
// bar's buttons), then cancelled; so for each round, then the print dialog
// cancelled. Each wait is bounded by time; one that runs out counts as a
// lapse and ends the rounds with the print dialog cancelled. A short timer
// does it, inside the print dialog's own loop.

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "FindWidget.h"

class PrintToFileDriver {
 public:
  static constexpr const char kUp[] = "<Alt+Up>";

  PrintToFileDriver(std::vector<std::string> vecFolders, int nRounds)
      : m_vecFolders(std::move(vecFolders)), m_nRounds(nRounds) {
    m_nTimer = g_timeout_add(50, Tick, this);
  }
  ~PrintToFileDriver() { g_source_remove(m_nTimer); }
  PrintToFileDriver(const PrintToFileDriver&) = delete;
  PrintToFileDriver& operator=(const PrintToFileDriver&) = delete;

  bool Done() const { return m_step == Step::kDone; }
  // Rounds whose chooser showed, was changed to each folder in turn and was
  // answered.
  int Rounds() const { return m_nDone; }
  int Lapses() const { return m_nLapses; }
  // Alt+Ups the path bar took as a click on one of its buttons (the folder
  // holding the one it showed).
  int Ups() const { return m_nUps; }

 private:
  enum class Step { kDialog, kPrinter, kButton, kChooser, kFolders, kGone, kDone };
  static constexpr gint64 kBound = 30 * G_USEC_PER_SEC;
  static constexpr gint64 kChangeEvery = 300 * G_USEC_PER_SEC / 1000;

  static gboolean Tick(gpointer pThis) {
    static_cast<PrintToFileDriver*>(pThis)->Next();
    return G_SOURCE_CONTINUE;
  }

  // The widget of the type, by name (the print dialog's are not all
  // public), at or inside pWidget; the first found.
  static GtkWidget* Find(GtkWidget* pWidget, const char* pszType) {
    return FindWidget(pWidget, [pszType](GtkWidget* p) { return g_strcmp0(G_OBJECT_TYPE_NAME(p), pszType) == 0; });
  }

  static GtkWidget* ShownToplevel(const char* pszType) {
    GtkWidget* pFound = nullptr;
    GList* pAll = gtk_window_list_toplevels();
    for (GList* p = pAll; p != nullptr; p = p->next)
      if (g_strcmp0(G_OBJECT_TYPE_NAME(p->data), pszType) == 0 && gtk_widget_get_visible(GTK_WIDGET(p->data)))
        pFound = GTK_WIDGET(p->data);
    g_list_free(pAll);
    return pFound;
  }

  // Selects the virtual printer ("Print to File") in the dialog's list once
  // the list has it.
  static bool PickFilePrinter(GtkWidget* pDialog) {
    GtkWidget* pList = Find(pDialog, "GtkTreeView");
    if (pList == nullptr) return false;
    GtkTreeModel* pModel = gtk_tree_view_get_model(GTK_TREE_VIEW(pList));
    GtkTreeIter iter;
    for (gboolean b = gtk_tree_model_get_iter_first(pModel, &iter); b; b = gtk_tree_model_iter_next(pModel, &iter))
      for (int i = 0; i < gtk_tree_model_get_n_columns(pModel); ++i) {
        if (!g_type_is_a(gtk_tree_model_get_column_type(pModel, i), G_TYPE_OBJECT)) continue;
        GObject* pObject = nullptr;
        gtk_tree_model_get(pModel, &iter, i, &pObject, -1);
        gboolean bVirtual = FALSE;
        if (pObject != nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(pObject), "GtkPrinter") == 0)
          g_object_get(pObject, "is-virtual", &bVirtual, nullptr);
        if (pObject != nullptr) g_object_unref(pObject);
        if (!bVirtual) continue;
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(pList)), &iter);
        return true;
      }
    return false;
  }

  // The button of the output file's option (it shows the file's name), at
  // or inside pWidget, once the dialog has the printer's options.
  static GtkWidget* FileButton(GtkWidget* pWidget) {
    return FindWidget(pWidget, [](GtkWidget* p) {
      return G_OBJECT_TYPE(p) == GTK_TYPE_BUTTON && gtk_widget_get_parent(p) != nullptr &&
             g_strcmp0(G_OBJECT_TYPE_NAME(gtk_widget_get_parent(p)), "GtkPrinterOptionWidget") == 0;
    });
  }

  bool Lapsed() {
    if (g_get_monotonic_time() - m_nSince < kBound) return false;
    ++m_nLapses;
    if (m_pDialog != nullptr) gtk_dialog_response(GTK_DIALOG(m_pDialog), GTK_RESPONSE_CANCEL);
    m_step = Step::kDone;
    return true;
  }

  void Go(Step step) {
    m_step = step;
    m_nSince = g_get_monotonic_time();
  }

  void Next() {
    const gint64 nNow = g_get_monotonic_time();
    if (m_nSince == 0) m_nSince = nNow;
    switch (m_step) {
      case Step::kDialog:
        m_pDialog = ShownToplevel("GtkPrintUnixDialog");
        if (m_pDialog != nullptr)
          Go(Step::kPrinter);
        else
          Lapsed();
        return;
      case Step::kPrinter:
        if (PickFilePrinter(m_pDialog))
          Go(Step::kButton);
        else
          Lapsed();
        return;
      case Step::kButton:
        if (GtkWidget* pButton = FileButton(m_pDialog)) {
          gtk_button_clicked(GTK_BUTTON(pButton));
          Go(Step::kChooser);
        } else {
          Lapsed();
        }
        return;
      case Step::kChooser:
        m_pChooser = ShownToplevel("GtkFileChooserDialog");
        if (m_pChooser == nullptr) {
          Lapsed();
          return;
        }
        m_nChanges = 0;
        Go(Step::kFolders);
        return;
      case Step::kFolders:
        if (nNow - m_nSince < kChangeEvery) return;
        if (m_nChanges == static_cast<int>(m_vecFolders.size())) {
          gtk_dialog_response(GTK_DIALOG(m_pChooser), GTK_RESPONSE_CANCEL);
          Go(Step::kGone);
          return;
        }
        if (m_vecFolders[m_nChanges] == kUp) {
          // The path bar takes it as a click on the button of the folder up.
          GtkWidget* pPathBar = Find(m_pChooser, "GtkPathBar");
          const gulong nClicked =
              g_signal_connect_swapped(pPathBar, "path-clicked", G_CALLBACK(+[](int* pnUps) { ++*pnUps; }), &m_nUps);
          gtk_bindings_activate(G_OBJECT(Find(m_pChooser, "GtkFileChooserWidget")), GDK_KEY_Up, GDK_MOD1_MASK);
          g_signal_handler_disconnect(pPathBar, nClicked);
        } else {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(m_pChooser), m_vecFolders[m_nChanges].c_str());
        }
        ++m_nChanges;
        m_nSince = nNow;
        return;
      case Step::kGone:
        // GTK destroys its chooser when answered.
        if (ShownToplevel("GtkFileChooserDialog") != nullptr) {
          Lapsed();
          return;
        }
        if (++m_nDone < m_nRounds) {
          Go(Step::kButton);
          return;
        }
        gtk_dialog_response(GTK_DIALOG(m_pDialog), GTK_RESPONSE_CANCEL);
        m_step = Step::kDone;
        return;
      case Step::kDone:
        return;
    }
  }

  const std::vector<std::string> m_vecFolders;
  const int m_nRounds;
  guint m_nTimer = 0;
  Step m_step = Step::kDialog;
  gint64 m_nSince = 0;
  GtkWidget* m_pDialog = nullptr;
  GtkWidget* m_pChooser = nullptr;
  int m_nChanges = 0;
  int m_nDone = 0;
  int m_nLapses = 0;
  int m_nUps = 0;
};
