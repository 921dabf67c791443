/*
 * Runs the PIN change window: edits go into three PinField objects, and OK checks them, encrypts
 * the old and new PIN and ends the window with one reply carrying both blocks. A broken rule
 * clears the input and shows a message while the window stays open; a failed encryption or Cancel
 * ends it with a status. The revealed PIN copies are cleared on each path through OK.
 */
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

// The fields take key_ from the PinWindow base, which is constructed before them. setupUi must run
// before any use of the widgets, as it creates them.
ChangePinDlg::ChangePinDlg(QWidget* parent)
    : PinWindow(parent), ui_(new Ui::ChangePinDlg), oldPin_(key_), newPin_(key_), confirmation_(key_) {
  ui_->setupUi(this);
  setWindowTitle(popwin::changePinTitle());
  ui_->label_tips->setText(popwin::changePinTips());
  ui_->label->setText(popwin::oldPinLabel());
  ui_->label_2->setText(popwin::newPinLabel());
  ui_->label_3->setText(popwin::confirmPinLabel());
  applyWindowSetup(toolWindowFlags());
  // The order here fixes the indexes 0, 1 and 2 that the textEdited slots pass to fieldEdited;
  // change both together.
  setPinFields({{&oldPin_, ui_->lineEdit}, {&newPin_, ui_->lineEdit_2}, {&confirmation_, ui_->lineEdit_3}},
               ui_->pushButton);
}

// Defined here because the header only declares Ui::ChangePinDlg, and unique_ptr needs the
// complete type to delete it.
ChangePinDlg::~ChangePinDlg() = default;

void ChangePinDlg::RefreshUI() { ui_->retranslateUi(this); }

// setupUi connects this slot by its name, so renaming the widget or the slot breaks the link
// without a compile error.
void ChangePinDlg::on_lineEdit_textEdited(const QString& text) { fieldEdited(0, text); }

void ChangePinDlg::on_lineEdit_2_textEdited(const QString& text) { fieldEdited(1, text); }

void ChangePinDlg::on_lineEdit_3_textEdited(const QString& text) { fieldEdited(2, text); }

// Lengths come from the fields' own counts and the contents from the revealed copies, so all of
// them must be taken before the input is cleared.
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
  // The && chain skips the second encryption once the first has failed, and an empty block counts
  // as failure even with a return code of 0.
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
