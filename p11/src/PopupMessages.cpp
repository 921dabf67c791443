/*
 * Sends message box requests to the pop-up over a pipe and waits for the reply. PendingMessage
 * holds one back, so C_Login can show it after the module lock is released.
 */
#include "PopupMessages.h"

#include "PopupPipe.h"
#include "PopupRecords.h"

namespace p11 {

namespace {

constexpr unsigned kPinLengthMessage = 7;
constexpr unsigned kPinErrorMessage = 0xE1;
constexpr int kChannelFailed = 5;

void PutWord(unsigned char* at, unsigned value) {
  // Lowest byte first: 0xE1 is sent as E1 00 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

int SendMessageBox(unsigned wordA, unsigned wordB) {
  if (checkPipFile() != 0) return kChannelFailed;
  unsigned char request[kPopTipRequestLength] = {};
  request[0] = static_cast<unsigned char>(WndType::kMessageBox);
  PutWord(request + 1, wordA);
  PutWord(request + 5, wordB);
  // Lives until the return, so it spans both the request and its reply.
  const PopupConversation conversation;
  if (!conversation.held()) return kChannelFailed;
  if (pipSendMsg(request, sizeof(request), false) < 0) return kChannelFailed;
  unsigned char reply[256];
  // Only the arrival of a reply counts; its content is not read.
  if (pipRecvMsg(reply, sizeof(reply), false, ReplyWait::kWhilePopupRuns) < 0) return kChannelFailed;
  return 0;
}

}  // namespace

int showMessage(unsigned code) { return SendMessageBox(code, 0); }

void showPinErrorTime(int tries) { SendMessageBox(kPinErrorMessage, static_cast<unsigned>(tries)); }

void showPinLenError() { showMessage(kPinLengthMessage); }

void PendingMessage::show() noexcept {
  const Kind kind = kind_;
  // Cleared before showing, so a second call shows nothing, even after a failure.
  kind_ = Kind::kNone;
  try {
    if (kind == Kind::kPinLength) showPinLenError();
    if (kind == Kind::kPinError) showPinErrorTime(tries_);
  } catch (...) {
    // A message that could not be shown changes no result.
  }
}

}  // namespace p11
