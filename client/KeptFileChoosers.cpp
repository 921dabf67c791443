#include "KeptFileChoosers.h"

#include <string>
#include <vector>

namespace {

struct ChooserLook {
  const char* pszTitle;
  GtkFileChooserAction action;
  const char* pszCancel;
  const char* pszAccept;
};

const ChooserLook& LookOf(FileChooserKind kind) {
  static const ChooserLook page{"Open File", GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", "_Open"};
  static const ChooserLook log{"Save File", GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", "_Save"};
  static const ChooserLook download{"保存文件", GTK_FILE_CHOOSER_ACTION_SAVE, "取消", "保存"};
  switch (kind) {
    case FileChooserKind::kPageFile:
      return page;
    case FileChooserKind::kLogExport:
      return log;
    case FileChooserKind::kDownload:
      break;
  }
  return download;
}

struct KeptChooser {
  GtkWidget* pDialog;
  FileChooserKind kind;
  bool bHeld;
  // The folder its uses start in, shown again between them: GTK reads a
  // new folder behind the chooser, and one shown before that would show
  // the last use's. Empty: where a new chooser starts.
  std::string strFolder;
};

std::vector<KeptChooser> g_vecKept;

KeptChooser* Find(GtkWidget* pDialog) {
  for (KeptChooser& kept : g_vecKept)
    if (kept.pDialog == pDialog) return &kept;
  return nullptr;
}

// Nothing of ours destroys a kept chooser; should anything else, it is
// dropped from the list, and the next use of its kind makes another.
void OnKeptDestroyed(GtkWidget* pDialog, gpointer) {
  for (auto it = g_vecKept.begin(); it != g_vecKept.end(); ++it)
    if (it->pDialog == pDialog) {
      g_vecKept.erase(it);
      break;
    }
}

// Escape and the window manager's close come as a delete event: the dialog
// answers it GTK_RESPONSE_DELETE_EVENT, and GTK then destroys the window.
// A kept chooser answers the user's cancel in its place (this handler runs
// before those of its uses), and is only hidden.
void OnKeptResponse(GtkDialog* pDialog, int nResponse, gpointer) {
  if (nResponse != GTK_RESPONSE_DELETE_EVENT) return;
  g_signal_stop_emission_by_name(pDialog, "response");
  gtk_dialog_response(pDialog, GTK_RESPONSE_CANCEL);
}

gboolean OnKeptDelete(GtkWidget* pDialog, GdkEvent*, gpointer) {
  gtk_widget_hide(pDialog);
  return TRUE;
}

KeptChooser& MakeChooser(FileChooserKind kind, const std::string& strFolder) {
  const ChooserLook& look = LookOf(kind);
  GtkWidget* pDialog = gtk_file_chooser_dialog_new(look.pszTitle, nullptr, look.action, look.pszCancel,
                                                   GTK_RESPONSE_CANCEL, look.pszAccept, GTK_RESPONSE_ACCEPT,
                                                   nullptr);
  g_signal_connect(pDialog, "destroy", G_CALLBACK(OnKeptDestroyed), nullptr);
  g_signal_connect(pDialog, "response", G_CALLBACK(OnKeptResponse), nullptr);
  g_signal_connect(pDialog, "delete-event", G_CALLBACK(OnKeptDelete), nullptr);
  if (!strFolder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(pDialog), strFolder.c_str());
  g_vecKept.push_back({pDialog, kind, false, strFolder});
  return g_vecKept.back();
}

// Everything a use may have changed, back to what a new chooser of the kind
// has, then this use's own.
void SetUpForUse(GtkWidget* pDialog, FileChooserKind kind, const FileChooserUse& use) {
  const ChooserLook& look = LookOf(kind);
  GtkWindow* pWindow = GTK_WINDOW(pDialog);
  GtkFileChooser* pChooser = GTK_FILE_CHOOSER(pDialog);
  gtk_window_set_title(pWindow, look.pszTitle);
  gtk_window_set_modal(pWindow, FALSE);
  // Never destroyed with a parent that goes first: GTK then only forgets it.
  gtk_window_set_destroy_with_parent(pWindow, FALSE);
  gtk_window_set_transient_for(pWindow, use.pParent);
  gtk_file_chooser_set_action(pChooser, look.action);
  gtk_file_chooser_set_select_multiple(pChooser, use.bSelectMultiple);
  gtk_file_chooser_set_local_only(pChooser, TRUE);
  gtk_file_chooser_set_create_folders(pChooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(pChooser, use.bConfirmOverwrite);
  gtk_file_chooser_set_extra_widget(pChooser, nullptr);
  gtk_file_chooser_set_preview_widget(pChooser, nullptr);
  GSList* pFilters = gtk_file_chooser_list_filters(pChooser);
  for (GSList* p = pFilters; p != nullptr; p = p->next)
    gtk_file_chooser_remove_filter(pChooser, GTK_FILE_FILTER(p->data));
  g_slist_free(pFilters);
  if (use.pFilter != nullptr) gtk_file_chooser_add_filter(pChooser, use.pFilter);
  gtk_file_chooser_unselect_all(pChooser);
  // Its folder is the use's already (a chooser without one opens where a
  // new one would).
  if (look.action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_current_name(pChooser, use.strName.c_str());
}

}  // namespace

GtkFileChooser* TakeFileChooser(FileChooserKind kind, const FileChooserUse& use) {
  // One that starts in this use's folder; another folder gets a chooser
  // of its own, so that none shows a folder before GTK has read it.
  KeptChooser* pFree = nullptr;
  for (KeptChooser& kept : g_vecKept)
    if (kept.kind == kind && !kept.bHeld && kept.strFolder == use.strFolder) {
      pFree = &kept;
      break;
    }
  if (pFree == nullptr) pFree = &MakeChooser(kind, use.strFolder);
  pFree->bHeld = true;
  SetUpForUse(pFree->pDialog, kind, use);
  return GTK_FILE_CHOOSER(pFree->pDialog);
}

void GiveBackFileChooser(GtkFileChooser* pChooser) {
  GtkWidget* pDialog = GTK_WIDGET(pChooser);
  gtk_widget_hide(pDialog);
  gtk_window_set_transient_for(GTK_WINDOW(pDialog), nullptr);
  KeptChooser* pKept = Find(pDialog);
  if (pKept == nullptr) return;
  pKept->bHeld = false;
  // Back to where its uses start, read while it is hidden. Set even when
  // it is there: a chooser hidden without a folder set since opens where a
  // new one without a folder would.
  if (!pKept->strFolder.empty()) gtk_file_chooser_set_current_folder(pChooser, pKept->strFolder.c_str());
}
