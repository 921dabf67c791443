// Changes the selected key's PIN: old PIN, new PIN, new PIN again. exec()
// ends with 0 (the caller's buffers hold both PINs when the user
// confirmed; they stay empty when the window was closed otherwise) or with
// -100 when the user cancelled.
#ifndef TUVK_KEYTOOL_CHANGE_PIN_H
#define TUVK_KEYTOOL_CHANGE_PIN_H

#include <QDialog>

#include "MaskedPin.h"

namespace Ui {
class ChangePin;
}

class ChangePin : public QDialog {
  Q_OBJECT

public:
  explicit ChangePin(QDialog* parent = nullptr);
  ~ChangePin() override;

  // The caller's buffers (kPinBufferSize bytes each) for the confirmed PINs.
  void SetPinBuffers(char* oldPin, char* newPin);

  bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
  void on_btn_OK_clicked();
  void on_btn_Cancel_clicked();
  void on_lineEdit_oldPin_textEdited(const QString& text);
  void on_lineEdit_newPin1_textEdited(const QString& text);
  void on_lineEdit_newPin2_textEdited(const QString& text);

private:
  void ClearAll();

  Ui::ChangePin* ui_;
  PinMaskKey key_;
  MaskedPin oldPin_{key_};
  MaskedPin newPin_{key_};
  MaskedPin confirmPin_{key_};
  char* oldPinBuffer_ = nullptr;
  char* newPinBuffer_ = nullptr;
};

#endif
