#include "ChangePinDlg.h"

#include <QPushButton>

#include "PinEncryption.h"
#include "PinReplies.h"
#include "PinRules.h"
#include "PinTexts.h"
#include "ui_ChangePinDlg.h"

namespace {

bool lengthOutOfRange(int count) {
  return count < static_cast<int>(kPinMinLength) || count > static_cast<int>(kPinMaxLength);
}

}  // namespace

ChangePinDlg::ChangePinDlg(QWidget* parent)
    : PinWindow(parent), ui_(new Ui::ChangePinDlg), oldPin_(key_), newPin_(key_), confirmation_(key_) {
  ui_->setupUi(this);
  setWindowTitle(popwin::changePinTitle());
  ui_->label_tips->setText(popwin::changePinTips());
  ui_->label->setText(popwin::oldPinLabel());
  ui_->label_2->setText(popwin::newPinLabel());
  ui_->label_3->setText(popwin::confirmPinLabel());
  applyWindowSetup(toolWindowFlags());
  clearUserInput();
}

ChangePinDlg::~ChangePinDlg() { clearUserInput(); }

void ChangePinDlg::RefreshUI() { ui_->retranslateUi(this); }

void ChangePinDlg::clearUserInput() {
  oldPin_.clear();
  newPin_.clear();
  confirmation_.clear();
  ui_->lineEdit->clear();
  ui_->lineEdit_2->clear();
  ui_->lineEdit_3->clear();
  ui_->pushButton->setEnabled(false);
  ui_->lineEdit->setFocus();
}

void ChangePinDlg::updateOk() {
  const int least = static_cast<int>(kPinMinLength);
  ui_->pushButton->setEnabled(oldPin_.count() >= least && newPin_.count() >= least && confirmation_.count() >= least);
}

void ChangePinDlg::on_lineEdit_textEdited(const QString& text) {
  oldPin_.takeEdit(text, ui_->lineEdit->cursorPosition());
  ui_->lineEdit->setText(oldPin_.stars());
  updateOk();
}

void ChangePinDlg::on_lineEdit_2_textEdited(const QString& text) {
  newPin_.takeEdit(text, ui_->lineEdit_2->cursorPosition());
  ui_->lineEdit_2->setText(newPin_.stars());
  updateOk();
}

void ChangePinDlg::on_lineEdit_3_textEdited(const QString& text) {
  confirmation_.takeEdit(text, ui_->lineEdit_3->cursorPosition());
  ui_->lineEdit_3->setText(confirmation_.stars());
  updateOk();
}

QString ChangePinDlg::ruleBroken(const ByteArray& oldPin, const ByteArray& newPin, const ByteArray& again) const {
  if (lengthOutOfRange(oldPin_.count())) return popwin::oldPinLengthMessage();
  if (lengthOutOfRange(newPin_.count())) return popwin::newPinLengthMessage();
  if (newPin != again) return popwin::mismatchMessage();
  if (newPin == popwin::kDefaultUserPin) return popwin::defaultPinMessage();
  if (popwin::getPinIntensity(reinterpret_cast<const char*>(newPin.data())) == -1) return popwin::unusablePinMessage();
  if (oldPin.indexOf(0) != ByteArray::npos || newPin.indexOf(0) != ByteArray::npos) return popwin::lengthMessage();
  return QString();
}

void ChangePinDlg::on_pushButton_clicked() {
  ByteArray oldPin = oldPin_.reveal();
  ByteArray newPin = newPin_.reveal();
  ByteArray again = confirmation_.reveal();
  const QString rejection = ruleBroken(oldPin, newPin, again);
  again.clear();
  if (!rejection.isEmpty()) {
    oldPin.clear();
    newPin.clear();
    clearUserInput();
    showMessage(rejection);
    return;
  }
  // Both blocks under the one challenge of the request.
  ByteArray oldBlock, newBlock;
  const bool made = popwin::encryptPin(oldPin, payload_, oldBlock) == 0 &&
                    popwin::encryptPin(newPin, payload_, newBlock) == 0 && !oldBlock.isEmpty() &&
                    !newBlock.isEmpty();
  oldPin.clear();
  newPin.clear();
  clearUserInput();
  if (!made) {
    finishWithStatus(kPopStatusFailed);
    return;
  }
  const popwin::PinReply reply = popwin::changePinReply(oldBlock, newBlock);
  finishWithReply(reply.bytes(), reply.length);
}

void ChangePinDlg::on_pushButton_2_clicked() {
  clearUserInput();
  finishWithStatus(kPopStatusCancelled);
}
