/*
 * Carries the steps common to the PIN windows. SetMsg stores the payload, exec runs the window
 * only with one, and fieldEdited passes an edit on to its PinField. A derived window must call
 * setPinFields before the first edit, since fields_ and ok_ are empty until then.
 */
#include "PinWindow.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "PinTexts.h"

PinWindow::PinWindow(QWidget* parent) : ZQWnd_Base(parent) {}

// PinFields that are members of the derived window, as in KeyInitDlg, are already destroyed here,
// so fields_ must not be used.
PinWindow::~PinWindow() { payload_.clear(); }

int PinWindow::SetMsg(const tagPopMsgStruct* msg, int length) {
  ZQWnd_Base::SetMsg(msg, length);
  // Both the declared and the received length are checked, so the copy below reads only bytes that
  // arrived: at least 9 + 144 = 153.
  if (msg == nullptr || popWord(msg->wordB) != kPinRequestPayloadLength ||
      length < static_cast<int>(kPopHeadLength + kPinRequestPayloadLength))
    return 1;
  payload_ = ByteArray(msg->data, kPinRequestPayloadLength);
  hasPayload_ = true;
  return 0;
}

int PinWindow::exec() {
  if (!hasPayload_) {
    clearUserInput();
    finishWithStatus(kPopStatusFailed);
    // serveRequest does not delete a window after exec, so this path has to see to it.
    deleteLater();
    return -1;
  }
  return ZQWnd_Base::exec();
}

void PinWindow::showMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, popwin::toolName(), text, QMessageBox::NoButton, this,
                  Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  box.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  box.exec();
}

void PinWindow::setPinFields(std::vector<std::pair<popwin::PinField*, QLineEdit*>> fields, QPushButton* ok) {
  fields_ = std::move(fields);
  ok_ = ok;
  clearUserInput();
}

void PinWindow::fieldEdited(std::size_t i, const QString& text) {
  auto& [field, edit] = fields_.at(i);
  // The cursor is read before setText, which moves it to the end. setText does not emit
  // textEdited, so the stars do not come back as an edit.
  field->takeEdit(text, edit->cursorPosition());
  edit->setText(field->stars());
  bool enough = true;
  for (const auto& entry : fields_) enough = enough && entry.first->count() >= static_cast<int>(kPinMinLength);
  ok_->setEnabled(enough);
}

void PinWindow::clearUserInput() {
  for (auto& [field, edit] : fields_) {
    field->clear();
    edit->clear();
  }
  // Still null when exec fails before setPinFields has run.
  if (ok_ != nullptr) ok_->setEnabled(false);
  if (!fields_.empty()) fields_.front().second->setFocus();
}
