#ifndef TUVK_POPWIN_KEYINITDLG_H
#define TUVK_POPWIN_KEYINITDLG_H

#include <memory>

#include "PinField.h"
#include "PinWindow.h"

namespace Ui {
class KeyInitDlg;
}

// Asks for the first PIN of a key that still has the default PIN (request
// 's'): the new PIN and its confirmation.
class KeyInitDlg : public PinWindow {
  Q_OBJECT

 public:
  explicit KeyInitDlg(QWidget* parent = nullptr);
  ~KeyInitDlg() override;

  void RefreshUI() override;

 protected:
  // The box that asks whether to leave without a PIN: true for its OK.
  virtual bool confirmLeaving();

 private slots:
  void on_lineEdit_2_textEdited(const QString& text);
  void on_lineEdit_3_textEdited(const QString& text);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();

 private:
  void rejectWith(const QString& message);

  std::unique_ptr<Ui::KeyInitDlg> ui_;
  popwin::PinField newPin_;
  popwin::PinField confirmation_;
};

#endif
