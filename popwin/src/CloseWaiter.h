#ifndef TUVK_POPWIN_CLOSEWAITER_H
#define TUVK_POPWIN_CLOSEWAITER_H

#include <atomic>

// The tip and the confirmation window stay open until the library sends a
// close request; while they are open the main loop is inside their modal
// run, so a thread of their own reads that request.
namespace popwin {

// The window kind's close flag, polled by its window's timer.
enum CloseFlag : int {
  kWaitingForClose = 0,
  kCloseRequested = 1,  // the close request came
  kForeignRequest = 2,  // another request came and was refused: close without a reply
};

// Starts a detached thread that reads the next request and sets flag (it
// touches nothing but flag and the pipes, so it may outlive the window).
// A request without the high bit means that the library which opened the
// window is gone: it is answered with status 1. The close request is
// answered by the thread when answerClose is true; otherwise the window
// answers it after closing.
void startCloseWaiter(std::atomic<int>& flag, bool answerClose);

}  // namespace popwin

#endif
