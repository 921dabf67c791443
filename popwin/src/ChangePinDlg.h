#ifndef TUVK_POPWIN_CHANGEPINDLG_H
#define TUVK_POPWIN_CHANGEPINDLG_H

#include <memory>

#include "PinField.h"
#include "PinWindow.h"

namespace Ui {
class ChangePinDlg;
}

// Asks for the old PIN, the new PIN and its confirmation (request 'r').
class ChangePinDlg : public PinWindow {
  Q_OBJECT

 public:
  explicit ChangePinDlg(QWidget* parent = nullptr);
  ~ChangePinDlg() override;

  void RefreshUI() override;

 private slots:
  void on_lineEdit_textEdited(const QString& text);
  void on_lineEdit_2_textEdited(const QString& text);
  void on_lineEdit_3_textEdited(const QString& text);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();

 private:
  // The rule an OK breaks, in the order they are checked; empty when none.
  QString ruleBroken(const ByteArray& oldPin, const ByteArray& newPin, const ByteArray& again) const;

  std::unique_ptr<Ui::ChangePinDlg> ui_;
  popwin::PinField oldPin_;
  popwin::PinField newPin_;
  popwin::PinField confirmation_;
};

#endif
