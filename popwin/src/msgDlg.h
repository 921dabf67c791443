#ifndef TUVK_POPWIN_MSGDLG_H
#define TUVK_POPWIN_MSGDLG_H

#include <QMessageBox>
#include <QString>

#include <memory>

#include "ZQWnd_Base.h"

namespace Ui {
class msgDlg;
}

// The message box (request 'v'): a text chosen by the code in word A, with
// OK, and Cancel when bits 8-15 of word A are set. The form itself is never
// shown; the box answers status 0 for OK and 2 for Cancel.
class msgDlg : public ZQWnd_Base {
  Q_OBJECT

 public:
  explicit msgDlg(QWidget* parent = nullptr);
  ~msgDlg() override;

  int SetMsg(const tagPopMsgStruct* msg, int length) override;
  void RefreshUI() override;
  // Shows the box, replies, and discards the window.
  int exec() override;

  // The box for the request, ready to run; *cancel gets its Cancel button
  // (null without one).
  std::unique_ptr<QMessageBox> buildBox(QAbstractButton** cancel) const;

 private:
  std::unique_ptr<Ui::msgDlg> ui_;
  unsigned wordA_ = 0;
  int extra_ = 0;
  QString carried_;
};

#endif
