// Keeps a PIN line edit to typing at the end and Backspace at the end: no
// clipboard, selection, cursor movement, mouse or context menu.
#ifndef TUVK_KEYTOOL_PIN_EDIT_GUARD_H
#define TUVK_KEYTOOL_PIN_EDIT_GUARD_H

class QEvent;
class QLineEdit;
class QObject;

// Switches the edit's context menu off and installs `filter` (the dialog,
// whose eventFilter asks SwallowPinEditEvent) on it.
void ProtectPinEdit(QLineEdit* edit, QObject* filter);

// Whether the event must not reach the edit. Focus-in puts the cursor at
// the end with nothing selected before it is swallowed.
bool SwallowPinEditEvent(QLineEdit* edit, QEvent* event);

#endif
