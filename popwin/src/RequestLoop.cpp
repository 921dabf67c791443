#include "RequestLoop.h"

#include "PopupChannel.h"
#include "SecureWipe.h"
#include "ZQWnd_Base.h"
#include "popWinFactory.h"

namespace popwin {

void serveRequest(const tagPopMsgStruct* request, int length) {
  const WndType type = static_cast<WndType>(request->type);
  ZQWnd_Base* window = popWinFactory::createPopWin(type);
  if (window == nullptr) {
    // A close request finds nothing to close; any other type has no window.
    sendStatusReply(type == WndType::kCloseWindow ? kPopStatusDone : kPopStatusFailed);
    return;
  }
  if (window->SetMsg(request, length) != 0) {
    delete window;
    sendStatusReply(kPopStatusFailed);
    return;
  }
  // The window deletes itself when its modal run ends.
  window->exec();
}

void runRequestLoop() {
  static tagPopMsgStruct request;
  for (;;) {
    const int length = pipRecvMsg(reinterpret_cast<unsigned char*>(&request), sizeof request);
    if (length < 1) continue;
    serveRequest(&request, length);
    secureWipe(&request, sizeof request);
  }
}

}  // namespace popwin
