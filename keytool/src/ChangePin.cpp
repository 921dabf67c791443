/*
 * Runs the PIN change form. Each edit of an entry goes to that entry's MaskedPin; OK then checks
 * the lengths, that both new PINs agree, that the new one differs from the old, and its strength,
 * in that order. The first check that fails clears all three entries and keeps the dialog open.
 * The caller's buffers are filled only after the last check passes, so SetPinBuffers() has to come
 * before OK.
 */
#include "ChangePin.h"

#include <cstring>

#include "MessageBox.h"
#include "PinEditGuard.h"
#include "PinStrengthBox.h"
#include "PinTexts.h"
#include "ui_ChangePin.h"

ChangePin::ChangePin(QDialog* parent) : QDialog(parent), ui_(new Ui::ChangePin) {
  // setupUi() also connects the on_<widget>_<signal> slots by name, so renaming a widget in the
  // form cuts off its slot.
  ui_->setupUi(this);
  ui_->lab_ChangePinTips->setText(QString::fromUtf8(pintexts::kIntroduction));
  for (QLineEdit* edit : {ui_->lineEdit_oldPin, ui_->lineEdit_newPin1, ui_->lineEdit_newPin2}) {
    ProtectPinEdit(edit, this);
  }
}

ChangePin::~ChangePin() { delete ui_; }

// The buffers stay the caller's and must outlive the dialog's use; a null one is skipped when the
// PINs are copied.
void ChangePin::SetPinBuffers(char* oldPin, char* newPin) {
  oldPinBuffer_ = oldPin;
  newPinBuffer_ = newPin;
}

bool ChangePin::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->lineEdit_oldPin || watched == ui_->lineEdit_newPin1 ||
      watched == ui_->lineEdit_newPin2) {
    if (SwallowPinEditEvent(static_cast<QLineEdit*>(watched), event)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void ChangePin::on_lineEdit_oldPin_textEdited(const QString& text) {
  oldPin_.Edited(ui_->lineEdit_oldPin, text);
}

void ChangePin::on_lineEdit_newPin1_textEdited(const QString& text) {
  newPin_.Edited(ui_->lineEdit_newPin1, text);
}

void ChangePin::on_lineEdit_newPin2_textEdited(const QString& text) {
  confirmPin_.Edited(ui_->lineEdit_newPin2, text);
}

void ChangePin::ClearAll() {
  oldPin_.Clear(ui_->lineEdit_oldPin);
  newPin_.Clear(ui_->lineEdit_newPin1);
  confirmPin_.Clear(ui_->lineEdit_newPin2);
}

void ChangePin::on_btn_OK_clicked() {
  const QString title = QString::fromUtf8(pintexts::kChangeTitle);
  // Lengths come from the counts alone, so no plain text is revealed until all three are in range.
  for (const MaskedPin* pin : {&oldPin_, &newPin_, &confirmPin_}) {
    if (pin->count() < kPinMinLength || pin->count() > kPinMaxLength) {
      ShowMessageBox(this, QMessageBox::Warning, title, QString::fromUtf8(pintexts::kLengthError));
      ClearAll();
      return;
    }
  }
  PlainPin oldText, newText, confirmText;
  oldPin_.Reveal(oldText);
  newPin_.Reveal(newText);
  confirmPin_.Reveal(confirmText);
  if (std::strcmp(newText.text, confirmText.text) != 0) {
    ShowMessageBox(this, QMessageBox::Warning, title, QString::fromUtf8(pintexts::kMismatch));
    // The old PIN goes too, so that no entry shows asterisks it no longer holds.
    ClearAll();
    return;
  }
  if (std::strcmp(oldText.text, newText.text) == 0) {
    ShowMessageBox(this, QMessageBox::Warning, title, QString::fromUtf8(pintexts::kSameAsOld));
    ClearAll();
    return;
  }
  if (!PinStrengthAccepted(this, newText.text, pintexts::kChangeStrengthTitle,
                           pintexts::kChangeWeak)) {
    ClearAll();
    return;
  }
  // The whole array is copied, not just the string, so a shorter caller's buffer would be overrun.
  if (oldPinBuffer_) std::memcpy(oldPinBuffer_, oldText.text, sizeof oldText.text);
  if (newPinBuffer_) std::memcpy(newPinBuffer_, newText.text, sizeof newText.text);
  // 0 equals QDialog::Rejected, which closing the window also gives, so only the buffers tell the
  // two apart.
  done(0);
}

void ChangePin::on_btn_Cancel_clicked() { done(-100); }
