#include "PageFileInput.h"

#include <webkit2/webkit2.h>

#include <vector>

#include "KeptFileChoosers.h"
#include "ModalDialogs.h"

namespace {

// A request being asked: held until answered.
struct PageFilePrompt {
  WebKitFileChooserRequest* pRequest;
  gpointer pView;  // weak: null once the view is gone
  GtkFileChooser* pChooser;
  gulong nResponse = 0;
  gulong nViewGone = 0;
};

void OnPromptResponse(GtkDialog*, int nResponse, gpointer pData) {
  auto* pPrompt = static_cast<PageFilePrompt*>(pData);
  GSList* pNames = nResponse == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(pPrompt->pChooser) : nullptr;
  g_signal_handler_disconnect(pPrompt->pChooser, pPrompt->nResponse);
  if (pPrompt->pView != nullptr) {
    g_signal_handler_disconnect(pPrompt->pView, pPrompt->nViewGone);
    g_object_remove_weak_pointer(G_OBJECT(pPrompt->pView), &pPrompt->pView);
  }
  GiveBackFileChooser(pPrompt->pChooser);
  std::vector<const gchar*> vecNames;
  for (GSList* p = pNames; p != nullptr; p = p->next) vecNames.push_back(static_cast<const gchar*>(p->data));
  if (vecNames.empty()) {
    webkit_file_chooser_request_cancel(pPrompt->pRequest);
  } else {
    vecNames.push_back(nullptr);
    webkit_file_chooser_request_select_files(pPrompt->pRequest, vecNames.data());
  }
  g_slist_free_full(pNames, g_free);
  g_object_unref(pPrompt->pRequest);
  delete pPrompt;
}

// The page that asked is gone: its request is cancelled as her cancel is.
void OnViewGone(GtkWidget*, gpointer pChooser) { gtk_dialog_response(GTK_DIALOG(pChooser), GTK_RESPONSE_CANCEL); }

gboolean OnRunFileChooser(WebKitWebView* pView, WebKitFileChooserRequest* pRequest, gpointer) {
  FileChooserUse use;
  GtkWidget* pTop = gtk_widget_get_toplevel(GTK_WIDGET(pView));
  use.pParent = pTop != nullptr && GTK_IS_WINDOW(pTop) ? GTK_WINDOW(pTop) : nullptr;
  use.bSelectMultiple = webkit_file_chooser_request_get_select_multiple(pRequest);
  // The engine's filter for the input's accepted types (none when any file
  // will do), taken by the chooser beside the request's hold.
  use.pFilter = webkit_file_chooser_request_get_mime_types_filter(pRequest);
  GtkFileChooser* pChooser = TakeFileChooser(FileChooserKind::kPageFile, use);
  // As the engine's own: the page waits for the answer.
  gtk_window_set_modal(GTK_WINDOW(pChooser), TRUE);
  auto* pPrompt = new PageFilePrompt{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(pRequest)), pView, pChooser};
  g_object_add_weak_pointer(G_OBJECT(pView), &pPrompt->pView);
  pPrompt->nViewGone = g_signal_connect(pView, "destroy", G_CALLBACK(OnViewGone), pChooser);
  pPrompt->nResponse = g_signal_connect(pChooser, "response", G_CALLBACK(OnPromptResponse), pPrompt);
  // After a signal it is cancelled without showing.
  ShowModalDialog(GTK_DIALOG(pChooser));
  return TRUE;
}

}  // namespace

void ConnectPageFileInput(WebKitWebView* pView) {
  g_signal_connect(pView, "run-file-chooser", G_CALLBACK(OnRunFileChooser), nullptr);
}
