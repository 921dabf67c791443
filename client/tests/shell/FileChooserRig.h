#pragma once
// Answers the client's file choosers as a user does who picks another
// place: once the shown chooser's list shows the folder it opened on, it
// changes the folder; a cancel (her cancel button, Escape or the window
// manager's close) follows at once, while the path bar still looks up the
// icons of the buttons the folder change replaced, or once she has picked
// her files. An answer waits until the list shows the new folder, then
// picks the file there (an open chooser: its row or rows in the list; a save
// chooser: its name typed) and accepts, or cancels, once the chooser names
// them. Each wait is bounded by time; a wait that
// ran out counts as a lapse. A short timer does it, inside the choosers' own
// loops too.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FindWidget.h"
#include "HeldKeys.h"

class FileChooserDriver {
 public:
  // How she ends a use she does not accept.
  enum class Cancel {
    kButton,         // the cancel button
    kEscape,         // Escape
    kWindowManager,  // the window manager's close
  };
  struct Use {
    std::string strPath;  // the file chosen; its folder is the one changed to
    bool bAccept = true;
    // The folder the chooser is to show first, which it reads after it is
    // shown; empty: the one it shows (none: her recent files).
    std::string strShownFolder;
    // Further names in strPath's folder chosen with it (an open chooser that
    // takes many).
    std::vector<std::string> vecMore;
    Cancel cancel = Cancel::kButton;  // when not accepted
    // Not accepted: she cancels once the chooser names the files she
    // picked, else right after the folder change.
    bool bPickFirst = false;
  };
  // What the chooser showed, once its list showed its folder, before the
  // driver changed it.
  struct Shown {
    std::string strTitle, strFolder, strName, strSelected;
    int nFilters = 0;
    bool bMultiple = false;
    // The names the list showed in the chosen file's folder when she picked,
    // once it had read that folder (sorted; none when she never picked).
    std::vector<std::string> vecListed;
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
    m_nSince = 0;
  }
  // Choosers answered so far, each seen shown, changed and answered.
  int Answered() const { return m_nAnswered; }
  // Waits that ran out of time (a list that never showed its folder, a
  // choice the chooser never named).
  int Lapses() const { return m_nLapses; }
  // The last chooser answered, as it was shown.
  const Shown& LastShown() const { return m_shown; }

  // The chooser's list: its rows' files when all lie in strFolder and the
  // current folder is strFolder (a list still showing another folder, or
  // none yet, gives nothing).
  static std::vector<std::string> ListedNames(GtkFileChooser* pChooser, const std::string& strFolder) {
    std::vector<std::string> vecNames;
    if (Take(gtk_file_chooser_get_current_folder(pChooser)) != strFolder) return vecNames;
    GtkTreeModel* pModel = ListModel(pChooser);
    const int nFileColumn = FileColumn(pModel);
    if (nFileColumn < 0) return vecNames;
    GtkTreeIter iter;
    for (gboolean b = gtk_tree_model_get_iter_first(pModel, &iter); b; b = gtk_tree_model_iter_next(pModel, &iter)) {
      GFile* pFile = nullptr;
      gtk_tree_model_get(pModel, &iter, nFileColumn, &pFile, -1);
      if (pFile == nullptr) continue;
      GFile* pParent = g_file_get_parent(pFile);
      const std::string strParent = pParent != nullptr ? Take(g_file_get_path(pParent)) : "";
      if (pParent != nullptr) g_object_unref(pParent);
      if (strParent != strFolder) {
        g_object_unref(pFile);
        return {};
      }
      vecNames.push_back(Take(g_file_get_basename(pFile)));
      g_object_unref(pFile);
    }
    return vecNames;
  }

  // The shown file chooser, or null.
  static GtkWidget* ShownChooser() {
    GtkWidget* pFound = nullptr;
    GList* pAll = gtk_window_list_toplevels();
    for (GList* p = pAll; p != nullptr; p = p->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(p->data) && gtk_widget_get_visible(GTK_WIDGET(p->data)))
        pFound = GTK_WIDGET(p->data);
    g_list_free(pAll);
    return pFound;
  }

  // As a click on the row of each name in the list, with the control key
  // for each further one.
  static void PickRows(GtkFileChooser* pChooser, const std::vector<std::string>& vecNames) {
    GtkTreeView* pList = FileList(GTK_WIDGET(pChooser));
    GtkTreeModel* pModel = gtk_tree_view_get_model(pList);
    GtkTreeSelection* pSelection = gtk_tree_view_get_selection(pList);
    gtk_tree_selection_unselect_all(pSelection);
    const int nFileColumn = FileColumn(pModel);
    GtkTreeIter iter;
    for (gboolean b = gtk_tree_model_get_iter_first(pModel, &iter); b; b = gtk_tree_model_iter_next(pModel, &iter)) {
      GFile* pFile = nullptr;
      gtk_tree_model_get(pModel, &iter, nFileColumn, &pFile, -1);
      const std::string strName = pFile != nullptr ? Take(g_file_get_basename(pFile)) : "";
      if (pFile != nullptr) g_object_unref(pFile);
      if (std::find(vecNames.begin(), vecNames.end(), strName) != vecNames.end())
        gtk_tree_selection_select_iter(pSelection, &iter);
    }
  }

 private:
  // How long a chooser may take to show a folder, even at a fraction of a core.
  static constexpr gint64 kBound = 30 * G_USEC_PER_SEC;

  static gboolean Tick(gpointer pThis) {
    static_cast<FileChooserDriver*>(pThis)->Step();
    return G_SOURCE_CONTINUE;
  }

  static std::string Take(gchar* pszText) {
    const std::string strText = pszText != nullptr ? pszText : "";
    g_free(pszText);
    return strText;
  }

  // The list of files inside the chooser (its only tree view).
  static GtkTreeView* FileList(GtkWidget* pWidget) {
    GtkWidget* pList = FindWidget(pWidget, [](GtkWidget* p) { return GTK_IS_TREE_VIEW(p); });
    return pList == nullptr ? nullptr : GTK_TREE_VIEW(pList);
  }

  static GtkTreeModel* ListModel(GtkFileChooser* pChooser) {
    GtkTreeView* pList = FileList(GTK_WIDGET(pChooser));
    return pList != nullptr ? gtk_tree_view_get_model(pList) : nullptr;
  }

  // GTK's list of a folder tells when it has read the whole folder ("finished-
  // loading"); the chooser may show the list before that, its rows still
  // coming. Each list that has is marked, from the first list seen on.
  static constexpr char kReadKey[] = "test-folder-read";
  static void WatchFolderReads(GtkTreeModel* pModel) {
    static bool s_bWatching = false;
    const guint nSignal = pModel != nullptr ? g_signal_lookup("finished-loading", G_OBJECT_TYPE(pModel)) : 0;
    if (s_bWatching || nSignal == 0) return;
    s_bWatching = true;
    g_signal_add_emission_hook(
        nSignal, 0,
        [](GSignalInvocationHint*, guint, const GValue* pValues, gpointer) -> gboolean {
          g_object_set_data(G_OBJECT(g_value_get_object(&pValues[0])), kReadKey, GINT_TO_POINTER(1));
          return TRUE;
        },
        nullptr, nullptr);
  }
  // Whether the chooser's list holds every file of its folder (a list that
  // does not tell is taken as read).
  static bool FolderRead(GtkFileChooser* pChooser) {
    GtkTreeModel* pModel = ListModel(pChooser);
    if (pModel == nullptr) return false;
    return g_signal_lookup("finished-loading", G_OBJECT_TYPE(pModel)) == 0 ||
           g_object_get_data(G_OBJECT(pModel), kReadKey) != nullptr;
  }

  // The column of the list's model that holds each row's file.
  static int FileColumn(GtkTreeModel* pModel) {
    if (pModel == nullptr) return -1;
    for (int i = 0; i < gtk_tree_model_get_n_columns(pModel); ++i)
      if (g_type_is_a(gtk_tree_model_get_column_type(pModel, i), G_TYPE_FILE)) return i;
    return -1;
  }

  // Whether the list shows strFolder with all of vecWanted in it (with
  // something when none is wanted): a list being read grows row by row.
  static bool Shows(GtkFileChooser* pChooser, const std::string& strFolder, const std::vector<std::string>& vecWanted) {
    const std::vector<std::string> vecNames = ListedNames(pChooser, strFolder);
    if (vecWanted.empty()) return !vecNames.empty();
    for (const std::string& strName : vecWanted)
      if (std::find(vecNames.begin(), vecNames.end(), strName) == vecNames.end()) return false;
    return true;
  }

  // Whether the wait begun at m_nSince ran out; the first call begins it.
  bool Lapsed() {
    const gint64 nNow = g_get_monotonic_time();
    if (m_nSince == 0) m_nSince = nNow;
    if (nNow - m_nSince < kBound) return false;
    ++m_nLapses;
    return true;
  }

  void Look(GtkFileChooser* pChooser, bool bSave) {
    m_shown = Shown();
    m_shown.strTitle = gtk_window_get_title(GTK_WINDOW(pChooser));
    m_shown.strFolder = Take(gtk_file_chooser_get_current_folder(pChooser));
    if (bSave)
      m_shown.strName = Take(gtk_file_chooser_get_current_name(pChooser));
    else
      m_shown.strSelected = Take(gtk_file_chooser_get_filename(pChooser));
    GSList* pFilters = gtk_file_chooser_list_filters(pChooser);
    m_shown.nFilters = static_cast<int>(g_slist_length(pFilters));
    g_slist_free(pFilters);
    m_shown.bMultiple = gtk_file_chooser_get_select_multiple(pChooser);
  }

  // Her cancel of a use she does not accept.
  static void Dismiss(GtkWidget* pChooser, Cancel cancel) {
    switch (cancel) {
      case Cancel::kButton:
        gtk_dialog_response(GTK_DIALOG(pChooser), GTK_RESPONSE_CANCEL);
        return;
      case Cancel::kEscape:
        // On the keyboard, which the chooser has (Step waits for that).
        testdesktop::HeldKeys({}).Tap("Escape");
        return;
      case Cancel::kWindowManager:
        break;
    }
    // What a window manager sends when its close button is clicked.
    GdkWindow* pWindow = gtk_widget_get_window(pChooser);
    Display* pDisplay = GDK_WINDOW_XDISPLAY(pWindow);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(pWindow);
    event.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(pDisplay, event.xclient.window, False, NoEventMask, &event);
    XFlush(pDisplay);
  }

  void Forget() {
    if (m_pChooser != nullptr) g_object_remove_weak_pointer(G_OBJECT(m_pChooser), &m_pChooser);
    m_pChooser = nullptr;
  }

  std::vector<std::string> Chosen() const {
    std::vector<std::string> vecPaths{m_use.strPath};
    gchar* pszFolder = g_path_get_dirname(m_use.strPath.c_str());
    for (const std::string& strName : m_use.vecMore) vecPaths.push_back(std::string(pszFolder) + "/" + strName);
    g_free(pszFolder);
    std::sort(vecPaths.begin(), vecPaths.end());
    return vecPaths;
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
      const bool bSave = gtk_file_chooser_get_action(pChooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
      const std::string strShown =
          m_use.strShownFolder.empty() ? Take(gtk_file_chooser_get_current_folder(pChooser)) : m_use.strShownFolder;
      // No folder: it shows her recent files, once it has a list.
      const bool bShows = strShown.empty() ? ListModel(pChooser) != nullptr : Shows(pChooser, strShown, {});
      if (!bShows && !Lapsed()) return;
      WatchFolderReads(ListModel(pChooser));
      m_bArmed = false;
      Look(pChooser, bSave);
      m_pChooser = pShown;
      g_object_add_weak_pointer(G_OBJECT(m_pChooser), &m_pChooser);
      gchar* pszFolder = g_path_get_dirname(m_use.strPath.c_str());
      gtk_file_chooser_set_current_folder(pChooser, pszFolder);
      g_free(pszFolder);
      m_bPicked = false;
      m_nSince = 0;
      if (m_use.bAccept || m_use.bPickFirst) return;
      m_bDismissing = true;
    }
    if (m_bDismissing) {
      // A key reaches the chooser once it has the keyboard.
      if (m_use.cancel == Cancel::kEscape && !gtk_window_is_active(GTK_WINDOW(m_pChooser)) && !Lapsed()) return;
      m_bDismissing = false;
      m_bAnswering = true;
      Dismiss(GTK_WIDGET(m_pChooser), m_use.cancel);
      return;
    }
    GtkFileChooser* pChooser = GTK_FILE_CHOOSER(m_pChooser);
    const bool bSave = gtk_file_chooser_get_action(pChooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    gchar* pszFolder = g_path_get_dirname(m_use.strPath.c_str());
    gchar* pszName = g_path_get_basename(m_use.strPath.c_str());
    const std::string strFolder = pszFolder, strName = pszName;
    g_free(pszName);
    g_free(pszFolder);
    if (!m_bPicked) {
      std::vector<std::string> vecNames = m_use.vecMore;
      vecNames.push_back(strName);
      // What it lists is known once it has read the whole folder.
      if (!(Shows(pChooser, strFolder, bSave ? std::vector<std::string>() : vecNames) && FolderRead(pChooser)) &&
          !Lapsed())
        return;
      m_shown.vecListed = ListedNames(pChooser, strFolder);
      std::sort(m_shown.vecListed.begin(), m_shown.vecListed.end());
      if (bSave)
        gtk_file_chooser_set_current_name(pChooser, strName.c_str());
      else
        PickRows(pChooser, vecNames);
      m_bPicked = true;
      m_nSince = 0;
    }
    GSList* pFiles = gtk_file_chooser_get_filenames(pChooser);
    std::vector<std::string> vecNamed;
    for (GSList* p = pFiles; p != nullptr; p = p->next) vecNamed.push_back(static_cast<const char*>(p->data));
    g_slist_free_full(pFiles, g_free);
    std::sort(vecNamed.begin(), vecNamed.end());
    // One that never names the choice is accepted all the same: a fault
    // shows as a wrong answer, not as a hang.
    if (vecNamed != Chosen() && !Lapsed()) return;
    if (!m_use.bAccept) {
      m_bDismissing = true;
      m_nSince = 0;
      return;
    }
    m_bAnswering = true;
    gtk_dialog_response(GTK_DIALOG(m_pChooser), GTK_RESPONSE_ACCEPT);
  }

  guint m_nTimer = 0;
  Use m_use;
  Shown m_shown;
  bool m_bArmed = false;
  bool m_bPicked = false;
  bool m_bAnswering = false;
  bool m_bDismissing = false;  // her cancel comes next
  gpointer m_pChooser = nullptr;
  gint64 m_nSince = 0;
  int m_nAnswered = 0;
  int m_nLapses = 0;
};
