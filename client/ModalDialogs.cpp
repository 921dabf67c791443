#include "ModalDialogs.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<GtkDialog*> g_vecRunning;
bool g_bEnded = false;

}  // namespace

int RunModalDialog(GtkDialog* pDialog) {
  if (g_bEnded) return GTK_RESPONSE_CANCEL;
  g_vecRunning.push_back(pDialog);
  const int nResponse = gtk_dialog_run(pDialog);
  g_vecRunning.erase(std::find(g_vecRunning.begin(), g_vecRunning.end(), pDialog));
  return nResponse;
}

void EndModalDialogs() {
  g_bEnded = true;
  // Each response ends that dialog's loop once the loops inside it ended.
  const std::vector<GtkDialog*> vecRunning = g_vecRunning;
  for (GtkDialog* pDialog : vecRunning) gtk_dialog_response(pDialog, GTK_RESPONSE_CANCEL);
}
