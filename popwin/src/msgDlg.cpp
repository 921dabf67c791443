/*
 * Answers a message request with a separate QMessageBox instead of its own form. SetMsg unpacks
 * the two words and any carried text, buildBox makes the box from them, and exec runs it and sends
 * the status. SetMsg has to come first, because buildBox reads only the stored fields.
 */
#include "msgDlg.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <cstring>

#include "MessageTexts.h"
#include "PinTexts.h"
#include "ui_msgDlg.h"

namespace {

const int kCarriedTextCode = 0xE3;
const int kBoxWidth = 400;
const int kBoxHeight = 300;

}  // namespace

msgDlg::msgDlg(QWidget* parent) : ZQWnd_Base(parent), ui_(new Ui::msgDlg) { ui_->setupUi(this); }

msgDlg::~msgDlg() = default;

void msgDlg::RefreshUI() { ui_->retranslateUi(this); }

int msgDlg::SetMsg(const tagPopMsgStruct* msg, int length) {
  ZQWnd_Base::SetMsg(msg, length);
  wordA_ = popWord(msg->wordA);
  extra_ = static_cast<int>(popWord(msg->wordB));
  // For word A 0x01E3 the low byte 0xE3 selects the carried text, and the non-zero second byte
  // later adds Cancel. The length test keeps the subtraction below from wrapping.
  if ((wordA_ & 0xFF) == kCarriedTextCode && length > static_cast<int>(kPopHeadLength)) {
    // The text ends at its first zero byte, or with the request.
    const std::size_t room = static_cast<std::size_t>(length) - kPopHeadLength;
    const void* zero = std::memchr(msg->data, 0, room);
    const std::size_t n = zero != nullptr ? static_cast<const unsigned char*>(zero) - msg->data : room;
    carried_ = QString::fromUtf8(reinterpret_cast<const char*>(msg->data), static_cast<int>(n));
  }
  return 0;
}

std::unique_ptr<QMessageBox> msgDlg::buildBox(QAbstractButton** cancel) const {
  const popwin::MessageText message = popwin::messageFor(static_cast<int>(wordA_ & 0xFF), extra_, carried_);
  auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, popwin::toolName(), message.text,
                                           QMessageBox::NoButton, QApplication::desktop(), toolWindowFlags());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->geometry();
    // The box has no final size before it is shown, so it is centred by an assumed 400 by 300.
    box->move((desktop.width() - kBoxWidth) / 2, (desktop.height() - kBoxHeight) / 2);
  }
  // This is the object name Qt gives the text label inside the box; if it is not found, the box
  // keeps its default layout.
  if (QLabel* label = box->findChild<QLabel*>("qt_msgbox_label")) {
    label->setFixedSize(400, 120);
    label->setAlignment(message.alignment);
  }
  box->addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
  *cancel = nullptr;
  if ((wordA_ & 0xFF00) != 0) *cancel = box->addButton(QString::fromUtf8("取消"), QMessageBox::RejectRole);
  return box;
}

int msgDlg::exec() {
  QAbstractButton* cancel = nullptr;
  std::unique_ptr<QMessageBox> box = buildBox(&cancel);
  box->exec();
  // The null test matters: clickedButton can be null too, and without a Cancel button the two
  // nulls would compare as cancelled.
  const bool cancelled = cancel != nullptr && box->clickedButton() == cancel;
  // The box goes before the reply, so it is off the screen when the library continues. It owns the
  // cancel button, so the comparison must be done by now.
  box.reset();
  answerStatus(cancelled ? kPopStatusCancelled : kPopStatusDone);
  // applyWindowSetup is not called for this form, so it is not deleted on close and has to discard
  // itself.
  deleteLater();
  return 0;
}
