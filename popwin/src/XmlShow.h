#ifndef TUVK_POPWIN_XMLSHOW_H
#define TUVK_POPWIN_XMLSHOW_H

#include <QTimer>

#include <atomic>
#include <memory>

#include "ZQWnd_Base.h"

namespace Ui {
class XmlShow;
}

// The transaction confirmation window (request 'w'): the tip, the lines of
// the display record and a countdown of the signature time-out from the
// settings file. Answered at once; stays open until the library's close
// request, which it answers itself after closing.
class XmlShow : public ZQWnd_Base {
  Q_OBJECT

 public:
  explicit XmlShow(QWidget* parent = nullptr);
  ~XmlShow() override;

  int SetMsg(const tagPopMsgStruct* msg, int length) override;
  void RefreshUI() override;

  // The confirmation window's close flag (one for this window kind).
  static std::atomic<int> g_bClose;

  // The signature time-out of the settings file, 0 without one.
  static void ReadConfig(int& seconds);

 public slots:
  void checkclose();
  void updateCountdown();

 protected:
  virtual void startWaiter();

 private:
  std::unique_ptr<Ui::XmlShow> ui_;
  QTimer countdownTimer_;
  QTimer closeTimer_;
  int countdown_ = 0;
};

#endif
