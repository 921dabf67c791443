#include "ModalDialogs.h"

#include <algorithm>
#include <vector>

#include "ExitSignals.h"

namespace {

std::vector<GtkDialog*> g_vecRunning;  // inside RunModalDialog's loop
std::vector<GtkDialog*> g_vecShown;    // shown by ShowModalDialog, not yet ended
bool g_bEnded = false;

// The end began: EndModalDialogs ran, or a signal came whose quit has not
// reached the main loop yet.
bool Ended() { return g_bEnded || ExitSignalReceived() != 0; }

void Forget(std::vector<GtkDialog*>* pvecDialogs, GtkDialog* pDialog) {
  const auto it = std::find(pvecDialogs->begin(), pvecDialogs->end(), pDialog);
  if (it != pvecDialogs->end()) pvecDialogs->erase(it);
}

// Destroyed or hidden: its use has ended.
void OnShownEnded(GtkWidget* pWidget, gpointer) {
  Forget(&g_vecShown, GTK_DIALOG(pWidget));
  g_signal_handlers_disconnect_by_func(pWidget, reinterpret_cast<gpointer>(OnShownEnded), nullptr);
}

gboolean EndOnMainLoop(gpointer) {
  EndModalDialogs();
  return G_SOURCE_REMOVE;
}

}  // namespace

int RunModalDialog(GtkDialog* pDialog) {
  if (Ended()) return GTK_RESPONSE_CANCEL;
  g_vecRunning.push_back(pDialog);
  const int nResponse = gtk_dialog_run(pDialog);
  Forget(&g_vecRunning, pDialog);
  return nResponse;
}

void ShowModalDialog(GtkDialog* pDialog) {
  g_vecShown.push_back(pDialog);
  g_signal_connect(pDialog, "destroy", G_CALLBACK(OnShownEnded), nullptr);
  g_signal_connect(pDialog, "hide", G_CALLBACK(OnShownEnded), nullptr);
  // Never shown; the cancel comes from the main loop, as the user's would,
  // not from inside the caller.
  if (Ended())
    g_idle_add(EndOnMainLoop, nullptr);
  else
    gtk_widget_show(GTK_WIDGET(pDialog));
}

void EndModalDialogs() {
  g_bEnded = true;
  // One at a time: a handler may end another dialog of the list.
  while (!g_vecShown.empty()) {
    GtkDialog* pDialog = g_vecShown.front();
    g_vecShown.erase(g_vecShown.begin());
    g_signal_handlers_disconnect_by_func(pDialog, reinterpret_cast<gpointer>(OnShownEnded), nullptr);
    gtk_dialog_response(pDialog, GTK_RESPONSE_CANCEL);
  }
  // Each response ends that dialog's loop once the loops inside it ended.
  const std::vector<GtkDialog*> vecRunning = g_vecRunning;
  for (GtkDialog* pDialog : vecRunning) gtk_dialog_response(pDialog, GTK_RESPONSE_CANCEL);
}
