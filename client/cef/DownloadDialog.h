#pragma once
// The save prompt of a download: a kept file chooser (KeptFileChoosers.h)
// on the proposed folder and name, answered without blocking the engine's
// signal.

#include <gtk/gtk.h>

#include <string>

typedef struct _WebKitDownload WebKitDownload;

// Shows the prompt; accepting sets the download's destination, anything
// else cancels the download. The prompt goes away by itself when the
// download ends first.
void AskDownloadDestination(WebKitDownload* pDownload, const std::string& strProposedPath,
                            GtkWindow* pParent);

// The mode the file the user chose for the download is to get once it is
// complete (UserFileModeFor, taken when she chose it); -1 when she chose
// none.
int DownloadFileMode(WebKitDownload* pDownload);
