/*
 * Asks twice for a new PIN and hands it to the caller's buffer. Each edit goes into its own
 * MaskedPin, both under the dialog's one key_, and the edits themselves hold asterisks. OK checks
 * length, then equality, then strength; a refusal clears both entries and starts over, and only a
 * PIN that passes all three reaches newPinBuffer_.
 */
#include "InitPindlg.h"

#include <cstring>

#include "MessageBox.h"
#include "PinEditGuard.h"
#include "PinStrengthBox.h"
#include "PinTexts.h"
#include "ui_InitPindlg.h"

InitPindlg::InitPindlg(QWidget* parent) : QDialog(parent), ui_(new Ui::InitPindlg) {
  ui_->setupUi(this);
  setWindowTitle(QStringLiteral("设置UKey密码"));
  ui_->label->setText(QString::fromUtf8(pintexts::kIntroduction));
  ProtectPinEdit(ui_->lineEdit_newPin1, this);
  ProtectPinEdit(ui_->lineEdit_newPin2, this);
  ui_->lineEdit_newPin1->setFocus();
}

InitPindlg::~InitPindlg() { delete ui_; }

bool InitPindlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->lineEdit_newPin1 || watched == ui_->lineEdit_newPin2) {
    if (SwallowPinEditEvent(static_cast<QLineEdit*>(watched), event)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void InitPindlg::UpdateOk() {
  // Looks at the lengths only; whether the two entries match is checked when OK is clicked.
  ui_->pushButton_ok->setEnabled(newPin_.count() >= kPinMinLength &&
                                 confirmPin_.count() >= kPinMinLength);
}

void InitPindlg::on_lineEdit_newPin1_textEdited(const QString& text) {
  newPin_.Edited(ui_->lineEdit_newPin1, text);
  UpdateOk();
}

void InitPindlg::on_lineEdit_newPin2_textEdited(const QString& text) {
  confirmPin_.Edited(ui_->lineEdit_newPin2, text);
  UpdateOk();
}

void InitPindlg::ClearAndRefocus() {
  newPin_.Clear(ui_->lineEdit_newPin1);
  confirmPin_.Clear(ui_->lineEdit_newPin2);
  ui_->lineEdit_newPin1->setFocus();
}

void InitPindlg::on_pushButton_ok_clicked() {
  const QString title = QString::fromUtf8(pintexts::kInitTitle);
  for (const MaskedPin* pin : {&newPin_, &confirmPin_}) {
    if (pin->count() < kPinMinLength || pin->count() > kPinMaxLength) {
      ShowMessageBox(this, QMessageBox::Warning, title, QString::fromUtf8(pintexts::kLengthError));
      ClearAndRefocus();
      return;
    }
  }
  // Both plain texts are wiped by their destructors on every way out, the early returns included.
  PlainPin newText, confirmText;
  newPin_.Reveal(newText);
  confirmPin_.Reveal(confirmText);
  if (std::strcmp(newText.text, confirmText.text) != 0) {
    ShowMessageBox(this, QMessageBox::Warning, title, QString::fromUtf8(pintexts::kMismatch));
    ClearAndRefocus();
    return;
  }
  if (!PinStrengthAccepted(this, newText.text, pintexts::kInitTitle, pintexts::kInitWeak)) {
    ClearAndRefocus();
    return;
  }
  // Copies the whole array, kPinMaxLength + 1 bytes, so the zeros after a short PIN go along and
  // end the text.
  if (newPinBuffer_) std::memcpy(newPinBuffer_, newText.text, sizeof newText.text);
  done(0);
}

void InitPindlg::on_pushButton_cancel_clicked() { done(-100); }
