#include "DownloadDialog.h"

#include <webkit2/webkit2.h>

#include "KeptFileChoosers.h"
#include "ModalDialogs.h"
#include "UserUmask.h"

namespace {

// The prompt a download holds while it asks: its kept chooser and the
// handler of this use's answer.
struct Prompt {
  GtkFileChooser* pChooser;
  gulong nResponse;
};
const char kPromptKey[] = "harbrow-save-prompt";
// The mode the chosen file is to get, plus 2 (absent: nothing chosen).
const char kModeKey[] = "harbrow-file-mode";

// The use ends, by her answer or the download's end: the chooser goes back
// to be kept for the next one.
void EndPrompt(WebKitDownload* pDownload) {
  auto* pPrompt = static_cast<Prompt*>(g_object_steal_data(G_OBJECT(pDownload), kPromptKey));
  if (pPrompt == nullptr) return;
  g_signal_handler_disconnect(pPrompt->pChooser, pPrompt->nResponse);
  GiveBackFileChooser(pPrompt->pChooser);
  delete pPrompt;
}

void OnDialogResponse(GtkDialog* pDialog, int nResponse, gpointer pData) {
  // Held here: ending the prompt lets the handler's own hold go.
  auto* pDownload = static_cast<WebKitDownload*>(g_object_ref(pData));
  gchar* pszPath = nullptr;
  if (nResponse == GTK_RESPONSE_ACCEPT)
    pszPath = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pDialog));
  EndPrompt(pDownload);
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
  g_object_unref(pDownload);
}

void OnDownloadFinished(WebKitDownload* pDownload, gpointer) { EndPrompt(pDownload); }

}  // namespace

int DownloadFileMode(WebKitDownload* pDownload) {
  const int nStored = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pDownload), kModeKey));
  return nStored > 0 ? nStored - 2 : -1;
}

void AskDownloadDestination(WebKitDownload* pDownload, const std::string& strProposedPath,
                            GtkWindow* pParent) {
  FileChooserUse use;
  use.pParent = pParent;
  use.bConfirmOverwrite = true;
  gchar* pszFolder = g_path_get_dirname(strProposedPath.c_str());
  gchar* pszName = g_path_get_basename(strProposedPath.c_str());
  use.strFolder = pszFolder;
  use.strName = pszName;
  g_free(pszName);
  g_free(pszFolder);
  GtkFileChooser* pChooser = TakeFileChooser(FileChooserKind::kDownload, use);
  const gulong nResponse =
      g_signal_connect_data(pChooser, "response", G_CALLBACK(OnDialogResponse), g_object_ref(pDownload),
                            [](gpointer p, GClosure*) { g_object_unref(p); }, GConnectFlags(0));
  g_object_set_data(G_OBJECT(pDownload), kPromptKey, new Prompt{pChooser, nResponse});
  g_signal_connect(pDownload, "finished", G_CALLBACK(OnDownloadFinished), nullptr);
  // After a signal the download is cancelled without the dialog showing.
  ShowModalDialog(GTK_DIALOG(pChooser));
}
