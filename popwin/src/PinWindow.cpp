#include "PinWindow.h"

#include <QMessageBox>
#include <QPushButton>

#include "PinTexts.h"

PinWindow::PinWindow(QWidget* parent) : ZQWnd_Base(parent) {}

PinWindow::~PinWindow() { payload_.clear(); }

int PinWindow::SetMsg(const tagPopMsgStruct* msg, int length) {
  ZQWnd_Base::SetMsg(msg, length);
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
