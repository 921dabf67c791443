/*
 * Shows the transaction tip, the display record's lines and a countdown until a close flag
 * changes. SetMsg starts the waiter and answers the request at once; the outcome of the wait
 * arrives in the static atomic g_bClose, which checkclose polls from a 200 ms timer. The countdown
 * is for display: reaching 0 closes nothing.
 */
#include "XmlShow.h"

#include <QIcon>

#include "CloseWaiter.h"
#include "DisplayRecord.h"
#include "PackageConfig.h"
#include "PinTexts.h"
#include "TipTexts.h"
#include "ui_XmlShow.h"

std::atomic<int> XmlShow::g_bClose{popwin::kWaitingForClose};

namespace {

const int kCountdownMs = 1000;
const int kCloseCheckMs = 200;

}  // namespace

XmlShow::XmlShow(QWidget* parent) : ZQWnd_Base(parent), ui_(new Ui::XmlShow) {
  ui_->setupUi(this);
  applyWindowSetup(toolWindowFlags());
  setWindowTitle(popwin::toolName());
  ui_->textEdit->setHtml(popwin::confirmTradeTipHtml());
  ui_->textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
  ReadConfig(countdown_);
  connect(&countdownTimer_, &QTimer::timeout, this, &XmlShow::updateCountdown);
  countdownTimer_.start(kCountdownMs);
  QString lines;
  popwin::read_from_shm(lines);
  ui_->XmlInfo->setPlainText(lines);
  connect(&closeTimer_, &QTimer::timeout, this, &XmlShow::checkclose);
  closeTimer_.start(kCloseCheckMs);
  // The flag is shared by all windows of this kind, so a value left by an earlier one is cleared
  // here, before SetMsg starts the waiter.
  g_bClose.store(popwin::kWaitingForClose);
}

XmlShow::~XmlShow() = default;

void XmlShow::RefreshUI() { ui_->retranslateUi(this); }

void XmlShow::ReadConfig(int& seconds) {
  seconds = packageconfig::ReadSeconds(packageconfig::Read(), packageconfig::kSignTime);
}

int XmlShow::SetMsg(const tagPopMsgStruct* msg, int length) {
  ZQWnd_Base::SetMsg(msg, length);
  // The waiter starts before the reply goes out, since a close request may follow as soon as the
  // reply is read.
  startWaiter();
  answerStatus(kPopStatusDone);
  return 0;
}

void XmlShow::startWaiter() { popwin::startCloseWaiter(g_bClose, false); }

void XmlShow::checkclose() {
  // Taken once: one close request gets one reply.
  const int flag = g_bClose.exchange(popwin::kWaitingForClose);
  if (flag == popwin::kWaitingForClose) return;
  closeTimer_.stop();
  countdownTimer_.stop();
  // The close request is answered here, once the window is gone; a refused
  // foreign request has had its answer from the waiting thread.
  if (flag == popwin::kCloseRequested) {
    finishWithStatus(kPopStatusDone);
  } else {
    closeWindow();
  }
}

// From 2, the ticks show 2, 1, 0 and then stay at 0; the first tick comes one second after
// construction.
void XmlShow::updateCountdown() {
  ui_->label->setText(tr("剩余时间：%1秒").arg(countdown_ < 0 ? 0 : countdown_));
  if (countdown_ > 0) --countdown_;
}
