#ifndef TUVK_POPWIN_REQUESTLOOP_H
#define TUVK_POPWIN_REQUESTLOOP_H

#include "PopupRecords.h"

namespace popwin {

// Serves one decrypted request: shows its window until the window has
// answered, or answers at once when there is no window to show. Every
// request gets a reply: the libraries wait for one while they hold the
// device lock.
void serveRequest(const tagPopMsgStruct* request, int length);

// Reads and serves requests for ever; between requests no window is open.
[[noreturn]] void runRequestLoop();

}  // namespace popwin

#endif
