/*
 * Shows the tip and closes it from a timer. SetMsg fills the window, starts the waiter and answers
 * the request. The waiter reports a close through g_bClose, which checkclose polls on the window's
 * own thread, where widgets may be touched.
 */
#include "PinConfirm.h"

#include <QIcon>

#include "CloseWaiter.h"
#include "PinTexts.h"
#include "TipTexts.h"
#include "ui_PinConfirm.h"

std::atomic<int> PinConfirm::g_bClose{popwin::kWaitingForClose};

namespace {

const int kCloseCheckMs = 200;

}  // namespace

PinConfirm::PinConfirm(QWidget* parent) : ZQWnd_Base(parent), ui_(new Ui::PinConfirm) {
  ui_->setupUi(this);
  applyWindowSetup(toolWindowFlags());
  connect(&closeTimer_, &QTimer::timeout, this, &PinConfirm::checkclose);
  closeTimer_.start(kCloseCheckMs);
}

PinConfirm::~PinConfirm() = default;

void PinConfirm::RefreshUI() { ui_->retranslateUi(this); }

int PinConfirm::SetMsg(const tagPopMsgStruct* msg, int length) {
  ZQWnd_Base::SetMsg(msg, length);
  // Started before the answer goes out, because the library may ask for the close as soon as it
  // has that answer.
  startWaiter();
  tries_ = static_cast<int>(popWord(msg->wordB));
  setWindowIcon(QIcon(":/res/oem_logo.ico"));
  setWindowTitle(popwin::toolName());
  const int paragraph = msg->wordA[0];
  // Values other than 0 and 1 keep the form's size.
  if (paragraph == 0) setFixedSize(385, 335);
  if (paragraph == 1) setFixedSize(385, 315);
  ui_->textEdit->setHtml(popwin::pressKeyTipHtml(paragraph, tries_));
  answerStatus(kPopStatusDone);
  return 0;
}

void PinConfirm::startWaiter() { popwin::startCloseWaiter(g_bClose, true); }

// The exchange reads and resets the flag in one step, so the next tip starts out waiting.
void PinConfirm::checkclose() {
  // The waiting thread has answered whatever it read.
  if (g_bClose.exchange(popwin::kWaitingForClose) == popwin::kWaitingForClose) return;
  closeTimer_.stop();
  closeWindow();
}
