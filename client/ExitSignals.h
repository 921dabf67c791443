#pragma once
// The browser process's end on SIGTERM (a session's logout, kill), SIGINT
// and SIGHUP (its terminal gone). The handler only writes the signal's
// number into a pipe; a watcher thread then removes the shared records'
// names at once (so a SIGKILL that follows leaves none behind either) and
// asks the main loop for the orderly quit: every modal dialog answers as
// the user's cancel and later ones no longer show (ModalDialogs.h), then the
// quit set below ends the message loop and lets main finish as after a
// confirmed exit. A second signal, or a quit
// that has not ended the process within the grace period (a hung shutdown),
// ends the process from the watcher: the records' names removed once more,
// the lock file removed, status 1.

#include <functional>

struct ExitSignalActions {
  std::function<void()> release;  // removes the records' names; any thread
  std::function<void()> forced;   // before a forced end (the lock file)
};

// Installs the handlers and starts the watcher; false (said on standard
// error) when that cannot be done. Once installed, a later call changes
// nothing (its actions are dropped) and answers true.
bool InstallExitSignals(ExitSignalActions actions, int nGraceMs);

// The signal that asked for the end, 0 while none did.
int ExitSignalReceived();

// The window's part of the quit the main loop runs for a signal, after the
// dialogs': set once the main window exists (before it, the dialogs' part
// ends the start's dialogs and main looks at ExitSignalReceived itself).
void SetExitSignalQuit(std::function<void()> quit);

// main has finished its orderly end: the watcher ends nothing any more.
void DisarmExitSignals();
