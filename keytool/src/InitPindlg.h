// Sets the first PIN of a key that still carries the default PIN: new PIN
// and new PIN again. exec() ends as ChangePin's does.
#ifndef TUVK_KEYTOOL_INIT_PIN_DLG_H
#define TUVK_KEYTOOL_INIT_PIN_DLG_H

#include <QDialog>

#include "MaskedPin.h"

namespace Ui {
class InitPindlg;
}

class InitPindlg : public QDialog {
  Q_OBJECT

public:
  explicit InitPindlg(QWidget* parent = nullptr);
  ~InitPindlg() override;

  // The caller's buffer (kPinBufferSize bytes) for the confirmed PIN.
  void SetPinBuffer(char* newPin) { newPinBuffer_ = newPin; }

  bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();
  void on_lineEdit_newPin1_textEdited(const QString& text);
  void on_lineEdit_newPin2_textEdited(const QString& text);

private:
  void UpdateOk();
  void ClearAndRefocus();

  Ui::InitPindlg* ui_;
  PinMaskKey key_;
  MaskedPin newPin_{key_};
  MaskedPin confirmPin_{key_};
  char* newPinBuffer_ = nullptr;
};

#endif
