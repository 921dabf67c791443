#pragma once
// The browser process's modal dialogs (the page's file chooser, the log
// export's save dialog, messages, the exit prompt) run through here, so that
// a signal's quit can close them: a dialog's own loop would otherwise hold
// the quit, and a page waiting for the dialog's answer would hold its web
// process, until the forced end. Main thread only.

#include <gtk/gtk.h>

// gtk_dialog_run, remembered while it runs. Once EndModalDialogs ran, it
// shows nothing and answers GTK_RESPONSE_CANCEL at once.
int RunModalDialog(GtkDialog* pDialog);

// Answers every running dialog GTK_RESPONSE_CANCEL, as the user's cancel
// would, and keeps later ones from showing.
void EndModalDialogs();
