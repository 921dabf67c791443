#pragma once
// The one way the browser process shows a modal dialog (the first start's
// box, the update's boxes, messages, the exit prompt, the page's file
// chooser and its file inputs' chooser, the log export's and a download's
// save dialogs, the box of a start another user's object blocks), so that
// a signal's quit can close
// them: a dialog's own loop would otherwise hold the quit, and a page
// waiting for the dialog's answer would hold its web process, until the
// forced end. The signal's quit (ExitSignals.cpp) calls EndModalDialogs
// before anything else, whether or not a main window exists yet. Nothing
// else runs a dialog's loop (a build test looks). Main thread only.

#include <gtk/gtk.h>

// gtk_dialog_run, remembered while it runs. Once a signal asked for the end
// (or EndModalDialogs ran), it shows nothing and answers GTK_RESPONSE_CANCEL
// at once: every caller takes that answer as the user's cancel, which starts
// nothing.
int RunModalDialog(GtkDialog* pDialog);

// A dialog answered through its own "response" handler, which ends it
// (destroys it, or hides a kept one): shown and remembered until it is
// destroyed or hidden. Once a signal asked for the end, it is not shown: its
// handler gets GTK_RESPONSE_CANCEL at once.
void ShowModalDialog(GtkDialog* pDialog);

// Answers every dialog of the two kinds GTK_RESPONSE_CANCEL, as the user's
// cancel would, and keeps later ones from showing.
void EndModalDialogs();
