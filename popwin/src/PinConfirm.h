#ifndef TUVK_POPWIN_PINCONFIRM_H
#define TUVK_POPWIN_PINCONFIRM_H

#include <QTimer>

#include <atomic>
#include <memory>

#include "ZQWnd_Base.h"

namespace Ui {
class PinConfirm;
}

// The press-the-key tip (request 't'): asks the user to press the key's
// button while the key checks a PIN. Answered at once; stays open until the
// library's close request, which its waiting thread answers.
class PinConfirm : public ZQWnd_Base {
  Q_OBJECT

 public:
  explicit PinConfirm(QWidget* parent = nullptr);
  ~PinConfirm() override;

  int SetMsg(const tagPopMsgStruct* msg, int length) override;
  void RefreshUI() override;

  // The tip's close flag (one for this window kind).
  static std::atomic<int> g_bClose;

 public slots:
  void checkclose();

 protected:
  virtual void startWaiter();

 private:
  std::unique_ptr<Ui::PinConfirm> ui_;
  QTimer closeTimer_;
  int tries_ = 0;
};

#endif
