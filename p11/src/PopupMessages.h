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

}  // namespace p11

#endif
