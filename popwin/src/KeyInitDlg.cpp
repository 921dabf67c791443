/*
 * Has the user choose a PIN and repeat it, then replies with the encrypted PIN as one block. OK
 * refuses a PIN that breaks a rule, clearing both fields and showing the reason, and the window
 * stays open. Encryption failure ends it with a failed status, and Cancel ends it only after the
 * user confirms in a message box.
 */
#include "KeyInitDlg.h"

#include <QMessageBox>
#include <QPushButton>

#include "PinEncryption.h"
#include "PinReplies.h"
#include "PinRules.h"
#include "PinTexts.h"
#include "ui_KeyInitDlg.h"

KeyInitDlg::KeyInitDlg(QWidget* parent)
    : PinWindow(parent), ui_(new Ui::KeyInitDlg), newPin_(key_), confirmation_(key_) {
  ui_->setupUi(this);
  setWindowTitle(popwin::keyInitTitle());
  ui_->label->setText(popwin::keyInitIntro());
  ui_->label_2->setText(popwin::pinLabel());
  ui_->label_3->setText(popwin::confirmPinLabel());
  // A title bar that stays on top, no buttons, not a tool window.
  applyWindowSetup(Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
  // The indexes follow this list and not the widget names: lineEdit_2 is field 0 and lineEdit_3 is
  // field 1, as the slots below pass them.
  setPinFields({{&newPin_, ui_->lineEdit_2}, {&confirmation_, ui_->lineEdit_3}}, ui_->pushButton);
}

KeyInitDlg::~KeyInitDlg() = default;

void KeyInitDlg::RefreshUI() { ui_->retranslateUi(this); }

void KeyInitDlg::on_lineEdit_2_textEdited(const QString& text) { fieldEdited(0, text); }

void KeyInitDlg::on_lineEdit_3_textEdited(const QString& text) { fieldEdited(1, text); }

// Clears the input before the message is shown, so the rejected PIN is not kept while the user
// reads it.
void KeyInitDlg::rejectWith(const QString& message) {
  clearUserInput();
  showMessage(message);
}

void KeyInitDlg::on_pushButton_clicked() {
  if (newPin_.count() < static_cast<int>(kPinMinLength) || newPin_.count() > static_cast<int>(kPinMaxLength)) {
    rejectWith(popwin::lengthMessage());
    return;
  }
  ByteArray pin = newPin_.reveal();
  ByteArray again = confirmation_.reveal();
  const bool hasZero = pin.indexOf(0) != ByteArray::npos;
  QString rejection;
  // Only the first broken rule is reported. If the two entries differ, the user sees the mismatch
  // message even when the new PIN is also the default one.
  if (pin != again) {
    rejection = popwin::mismatchMessage();
  } else if (pin == popwin::kDefaultUserPin) {
    rejection = popwin::defaultPinMessage();
  } else if (popwin::getPinIntensity(reinterpret_cast<const char*>(pin.data())) == -1) {
    rejection = popwin::unusablePinMessage();
  } else if (hasZero) {
    rejection = popwin::newPinLengthMessage();
  }
  // The confirmation has served its purpose after the comparison; pin is still needed for the
  // encryption.
  again.clear();
  if (!rejection.isEmpty()) {
    pin.clear();
    rejectWith(rejection);
    return;
  }
  ByteArray block;
  const int rc = popwin::encryptPin(pin, payload_, block);
  pin.clear();
  clearUserInput();
  // Either sign of failure is enough, so an empty block is never sent as a reply.
  if (rc != 0 || block.isEmpty()) {
    finishWithStatus(kPopStatusFailed);
    return;
  }
  const popwin::PinReply reply = popwin::oneBlockReply(block);
  finishWithReply(reply.bytes(), reply.length);
}

bool KeyInitDlg::confirmLeaving() {
  // Owned by the window: a box without a parent would open beneath this
  // window, which stays on top, and hide the buttons the user must press.
  QMessageBox box(QMessageBox::Information, popwin::keyInitCancelTitle(), popwin::keyInitCancelText(),
                  QMessageBox::NoButton, this);
  QPushButton* ok = box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  box.addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
  box.exec();
  // Only a press of the first button counts as consent; leaving the box in another way keeps the
  // window open.
  return box.clickedButton() == ok;
}

void KeyInitDlg::on_pushButton_2_clicked() {
  // Declining returns before anything is cleared, so the digits typed so far stay in the fields.
  if (!confirmLeaving()) return;
  clearUserInput();
  finishWithStatus(kPopStatusCancelled);
}
