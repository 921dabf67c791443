#include "CloseWaiter.h"

#include <thread>

#include "PopupChannel.h"
#include "PopupRecords.h"
#include "SecureWipe.h"

namespace popwin {

namespace {

void waitForClose(std::atomic<int>* flag, bool answerClose) {
  unsigned char request[kPopRequestMax];
  int length = -1;
  while (length < 1) length = pipRecvMsg(request, sizeof request);
  const bool closeRequest = (request[0] & 0x80) != 0;
  secureWipe(request, sizeof request);
  // The reply goes out before the flag: once the window has closed, the
  // main loop reads the request pipe again.
  if (!closeRequest) {
    sendStatusReply(kPopStatusFailed);
    flag->store(kForeignRequest);
  } else {
    if (answerClose) sendStatusReply(kPopStatusDone);
    flag->store(kCloseRequested);
  }
}

}  // namespace

void startCloseWaiter(std::atomic<int>& flag, bool answerClose) {
  flag.store(kWaitingForClose);
  // Detached: a joinable thread destroyed with its window would end the
  // program.
  std::thread(waitForClose, &flag, answerClose).detach();
}

}  // namespace popwin
