/*
 * Asks for one PIN and sends it back as a single-block reply. Edits feed pin_; OK checks the
 * length and then the content, encrypts under payload_ and finishes the window, while Cancel
 * finishes with a status. A refused PIN clears the input and leaves the window open for another
 * try.
 */
#include "GetUserPin.h"

#include "PinEncryption.h"
#include "PinReplies.h"
#include "PinTexts.h"
#include "PopupBuild.h"
#include "ui_GetUserPin.h"

GetUserPin::GetUserPin(QWidget* parent) : PinWindow(parent), ui_(new Ui::GetUserPin), pin_(key_) {
  ui_->setupUi(this);
  setWindowTitle(popwin::getUserPinTitle());
  ui_->groupBox->setTitle(popwin::getUserPinGroupTitle());
  ui_->label->setText(popwin::getUserPinLabel());
  applyWindowSetup(toolWindowFlags());
  setPinFields({{&pin_, ui_->lineEdit}}, ui_->pushButton);
}

GetUserPin::~GetUserPin() = default;

void GetUserPin::RefreshUI() { ui_->retranslateUi(this); }

void GetUserPin::on_lineEdit_textEdited(const QString& text) { fieldEdited(0, text); }

void GetUserPin::on_pushButton_clicked() {
  // Tested on the field's count, so a PIN of the wrong length is refused before it is revealed.
  if (pin_.count() < static_cast<int>(kPinMinLength) || pin_.count() > static_cast<int>(kPinMaxLength)) {
    clearUserInput();
    showMessage(popwin::lengthMessage());
    return;
  }
  ByteArray pin = pin_.reveal();
  if (pin.indexOf(0) != ByteArray::npos) {
    pin.clear();
    clearUserInput();
    showMessage(popwin::lengthMessage());
    return;
  }
  ByteArray block;
  const int rc = popwin::encryptPin(pin, payload_, block);
  clearUserInput();
  if (rc != 0 || block.isEmpty()) {
    pin.clear();
    finishWithStatus(kPopStatusFailed);
    return;
  }
  // With directLink set the reply carries the PIN itself instead of the block, so pin must not be
  // cleared before this line. Encryption has to succeed in either case.
  const popwin::PinReply reply = popwin::oneBlockReply(popwin::popupBuild().directLink ? pin : block);
  pin.clear();
  block.clear();
  finishWithReply(reply.bytes(), reply.length);
}

void GetUserPin::on_pushButton_2_clicked() {
  clearUserInput();
  finishWithStatus(kPopStatusCancelled);
}
