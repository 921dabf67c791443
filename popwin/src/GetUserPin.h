/*
 * Declares a PIN window with a single input field, whose edit, OK and Cancel slots are tied to the
 * form's widgets by their names.
 */
#ifndef TUVK_POPWIN_GETUSERPIN_H
#define TUVK_POPWIN_GETUSERPIN_H

#include <memory>

#include "PinField.h"
#include "PinWindow.h"

namespace Ui {
class GetUserPin;
}

// Asks for the user PIN (requests 'q' and 'u').
class GetUserPin : public PinWindow {
  Q_OBJECT

 public:
  explicit GetUserPin(QWidget* parent = nullptr);
  // Defined in the source file, where Ui::GetUserPin is complete.
  ~GetUserPin() override;

  void RefreshUI() override;

 private slots:
  void on_lineEdit_textEdited(const QString& text);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();

 private:
  std::unique_ptr<Ui::GetUserPin> ui_;
  popwin::PinField pin_;
};

#endif
