#include "DownloadDialog.h"

#include <webkit2/webkit2.h>

#include "ModalDialogs.h"
#include "UserUmask.h"

namespace {

const char kDialogKey[] = "harbrow-save-dialog";
// The mode the chosen file is to get, plus 2 (absent: nothing chosen).
const char kModeKey[] = "harbrow-file-mode";

void OnDialogResponse(GtkDialog* pDialog, int nResponse, gpointer pData) {
  auto* pDownload = static_cast<WebKitDownload*>(pData);
  g_object_set_data(G_OBJECT(pDownload), kDialogKey, nullptr);
  gchar* pszPath = nullptr;
  if (nResponse == GTK_RESPONSE_ACCEPT)
    pszPath = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pDialog));
  gchar* pszUri = pszPath != nullptr ? g_filename_to_uri(pszPath, nullptr, nullptr) : nullptr;
  if (pszUri != nullptr) {
    // The chooser has already asked before replacing a file, which keeps
    // its mode.
    g_object_set_data(G_OBJECT(pDownload), kModeKey, GINT_TO_POINTER(UserFileModeFor(pszPath) + 2));
    webkit_download_set_allow_overwrite(pDownload, TRUE);
    webkit_download_set_destination(pDownload, pszUri);
  } else {
    webkit_download_cancel(pDownload);
  }
  g_free(pszUri);
  g_free(pszPath);
  gtk_widget_destroy(GTK_WIDGET(pDialog));
}

void OnDownloadFinished(WebKitDownload* pDownload, gpointer) {
  auto* pDialog = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(pDownload), kDialogKey));
  if (pDialog == nullptr) return;
  g_object_set_data(G_OBJECT(pDownload), kDialogKey, nullptr);
  gtk_widget_destroy(pDialog);
}

}  // namespace

int DownloadFileMode(WebKitDownload* pDownload) {
  const int nStored = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pDownload), kModeKey));
  return nStored > 0 ? nStored - 2 : -1;
}

void AskDownloadDestination(WebKitDownload* pDownload, const std::string& strProposedPath,
                            GtkWindow* pParent) {
  GtkWidget* pDialog = gtk_file_chooser_dialog_new(
      "保存文件", pParent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消", GTK_RESPONSE_CANCEL, "保存",
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* pChooser = GTK_FILE_CHOOSER(pDialog);
  gtk_file_chooser_set_do_overwrite_confirmation(pChooser, TRUE);
  gchar* pszFolder = g_path_get_dirname(strProposedPath.c_str());
  gchar* pszName = g_path_get_basename(strProposedPath.c_str());
  gtk_file_chooser_set_current_folder(pChooser, pszFolder);
  gtk_file_chooser_set_current_name(pChooser, pszName);
  g_free(pszName);
  g_free(pszFolder);
  g_object_set_data(G_OBJECT(pDownload), kDialogKey, pDialog);
  g_signal_connect_data(pDialog, "response", G_CALLBACK(OnDialogResponse),
                        g_object_ref(pDownload),
                        [](gpointer p, GClosure*) { g_object_unref(p); }, GConnectFlags(0));
  g_signal_connect(pDownload, "finished", G_CALLBACK(OnDownloadFinished), nullptr);
  // After a signal the download is cancelled without the dialog showing.
  ShowModalDialog(GTK_DIALOG(pDialog));
}
