#ifndef TUVK_P11_POPUPMESSAGES_H
#define TUVK_P11_POPUPMESSAGES_H

namespace p11 {

// Messages the module shows through the PIN pop-up's message box. With no
// pop-up the request gives up after the channel's bound; the user's answer
// is not looked at.
// 0, or 5 when the channel failed.
int showMessage(unsigned code);
// The wrong-PIN message with the tries left.
void showPinErrorTime(int tries);
// The PIN length message.
void showPinLenError();

// A message an export shows once it has let go of the module lock: the user
// may take any time to close it, and the host's other threads must not wait
// for that. Chosen under the lock, shown after it.
class PendingMessage {
 public:
  void pinLengthError() { kind_ = Kind::kPinLength; }
  void pinErrorTime(int tries) {
    kind_ = Kind::kPinError;
    tries_ = tries;
  }
  // Shows the chosen message, if any (once); no exception leaves it.
  void show() noexcept;

 private:
  enum class Kind { kNone, kPinLength, kPinError };
  Kind kind_ = Kind::kNone;
  int tries_ = 0;
};

}  // namespace p11

#endif
