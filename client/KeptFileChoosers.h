#pragma once
// The browser process's file choosers (the page's file and its own file
// inputs, the log export's save dialog, a download's save prompt) are made
// once and kept, hidden between uses and never destroyed; the process ends
// with them; the engine makes none of its own (PageFileInput.h). Escape and
// the window manager's close answer a kept chooser's use GTK_RESPONSE_CANCEL,
// as its cancel button does, and hide it. GTK's path bar looks up the icons
// of its home and desktop buttons behind the chooser, and a button it
// disposes of meanwhile aborts the process in GTK: every path bar of the
// process therefore holds such a button it gives up until it goes itself,
// a minute at most (PathBarButtons.h).
//
// Each use takes a kept chooser of its kind that no other use holds and
// that starts in the use's folder (a new one when there is none: two
// downloads may ask at once, a use may start elsewhere), set up as a new
// chooser would be, and gives it back when answered; it then goes back to
// that folder while hidden, so that it never shows the last use's. Choosers are shown
// through ModalDialogs like every dialog. Main thread only.

#include <gtk/gtk.h>

#include <string>

enum class FileChooserKind {
  kPageFile,   // "Open File": the file a page asks for, a page's file input
  kLogExport,  // "Save File": where the log archive goes
  kDownload,   // "保存文件": where a download goes
};

struct FileChooserUse {
  GtkWindow* pParent = nullptr;  // for this use only
  std::string strFolder;         // empty: where a new chooser starts
  std::string strName;           // a save chooser's proposed name
  bool bConfirmOverwrite = false;
  bool bSelectMultiple = false;      // an open chooser's: one file or many
  GtkFileFilter* pFilter = nullptr;  // the one filter, taken by the chooser; null: none
};

// A kept chooser of the kind, held for this use until it is given back.
GtkFileChooser* TakeFileChooser(FileChooserKind kind, const FileChooserUse& use);

// Hides the chooser and lets its parent go; the next use may take it.
void GiveBackFileChooser(GtkFileChooser* pChooser);
