#pragma once
// Answers the client's file choosers as the user does who picks another
// place: on the shown chooser it changes the folder and sets the name (an
// open chooser: selects the file), then accepts once the chooser names that
// file, or cancels. The path bar then still looks up the icons of the
// buttons the folder change replaced while the answer ends the chooser's
// use. A short timer does it, inside the choosers' own loops too.

#include <gtk/gtk.h>

#include <string>

class FileChooserDriver {
 public:
  struct Use {
    std::string strPath;  // the file chosen; its folder is the one changed to
    bool bAccept = true;
    // The folder the chooser is to show first, which it reads after it is
    // shown; empty: any.
    std::string strShownFolder;
  };
  // What the chooser showed before the driver changed it.
  struct Shown {
    std::string strTitle, strFolder, strName, strSelected;
    int nFilters = 0;
  };

  FileChooserDriver() { m_nTimer = g_timeout_add(5, Tick, this); }
  ~FileChooserDriver() {
    g_source_remove(m_nTimer);
    Forget();
  }
  FileChooserDriver(const FileChooserDriver&) = delete;
  FileChooserDriver& operator=(const FileChooserDriver&) = delete;

  // The next shown chooser is answered so.
  void Next(const Use& use) {
    m_use = use;
    m_bArmed = true;
    m_nWaits = 0;
  }
  // Choosers answered so far, each seen shown, changed and answered.
  int Answered() const { return m_nAnswered; }
  // The last chooser answered, as it was shown.
  const Shown& LastShown() const { return m_shown; }

 private:
  static gboolean Tick(gpointer pThis) {
    static_cast<FileChooserDriver*>(pThis)->Step();
    return G_SOURCE_CONTINUE;
  }

  static GtkWidget* ShownChooser() {
    GtkWidget* pFound = nullptr;
    GList* pAll = gtk_window_list_toplevels();
    for (GList* p = pAll; p != nullptr; p = p->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(p->data) && gtk_widget_get_visible(GTK_WIDGET(p->data)))
        pFound = GTK_WIDGET(p->data);
    g_list_free(pAll);
    return pFound;
  }

  static std::string Take(gchar* pszText) {
    const std::string strText = pszText != nullptr ? pszText : "";
    g_free(pszText);
    return strText;
  }

  void Look(GtkFileChooser* pChooser, bool bSave) {
    m_shown = Shown();
    m_shown.strTitle = gtk_window_get_title(GTK_WINDOW(pChooser));
    m_shown.strFolder = Take(gtk_file_chooser_get_current_folder(pChooser));
    if (bSave) m_shown.strName = Take(gtk_file_chooser_get_current_name(pChooser));
    else m_shown.strSelected = Take(gtk_file_chooser_get_filename(pChooser));
    GSList* pFilters = gtk_file_chooser_list_filters(pChooser);
    m_shown.nFilters = static_cast<int>(g_slist_length(pFilters));
    g_slist_free(pFilters);
  }

  void Forget() {
    if (m_pChooser != nullptr) g_object_remove_weak_pointer(G_OBJECT(m_pChooser), &m_pChooser);
    m_pChooser = nullptr;
  }

  void Step() {
    // An answered chooser counts once it is gone (destroyed or hidden).
    if (m_bAnswering) {
      if (m_pChooser != nullptr && gtk_widget_get_visible(GTK_WIDGET(m_pChooser))) return;
      Forget();
      m_bAnswering = false;
      ++m_nAnswered;
    }
    if (m_pChooser == nullptr) {
      if (!m_bArmed) return;
      GtkWidget* pShown = ShownChooser();
      if (pShown == nullptr) return;
      GtkFileChooser* pChooser = GTK_FILE_CHOOSER(pShown);
      // As the tests' watchers do: a save chooser's folder is changed once
      // the chooser shows the one it was given.
      const bool bSave = gtk_file_chooser_get_action(pChooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
      const std::string strShown = Take(gtk_file_chooser_get_current_folder(pChooser));
      const bool bLoaded = m_use.strShownFolder.empty() ? !bSave || !strShown.empty()
                                                        : strShown == m_use.strShownFolder;
      if (!bLoaded && ++m_nWaits < 400) return;
      m_bArmed = false;
      Look(pChooser, bSave);
      m_pChooser = pShown;
      g_object_add_weak_pointer(G_OBJECT(m_pChooser), &m_pChooser);
      gchar* pszFolder = g_path_get_dirname(m_use.strPath.c_str());
      gchar* pszName = g_path_get_basename(m_use.strPath.c_str());
      gtk_file_chooser_set_current_folder(pChooser, pszFolder);
      if (bSave)
        gtk_file_chooser_set_current_name(pChooser, pszName);
      else
        gtk_file_chooser_select_filename(pChooser, m_use.strPath.c_str());
      g_free(pszName);
      g_free(pszFolder);
      m_nWaits = 0;
      return;
    }
    GtkFileChooser* pChooser = GTK_FILE_CHOOSER(m_pChooser);
    int nResponse = GTK_RESPONSE_CANCEL;
    if (m_use.bAccept) {
      gchar* pszFile = gtk_file_chooser_get_filename(pChooser);
      const bool bReady = pszFile != nullptr && m_use.strPath == pszFile;
      g_free(pszFile);
      // One that never names the file is accepted all the same: a fault
      // shows as a wrong answer, not as a hang.
      if (!bReady && ++m_nWaits < 400) return;
      nResponse = GTK_RESPONSE_ACCEPT;
    }
    m_bAnswering = true;
    gtk_dialog_response(GTK_DIALOG(m_pChooser), nResponse);
  }

  guint m_nTimer = 0;
  Use m_use;
  Shown m_shown;
  bool m_bArmed = false;
  bool m_bAnswering = false;
  gpointer m_pChooser = nullptr;
  int m_nWaits = 0;
  int m_nAnswered = 0;
};
