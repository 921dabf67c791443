/*
 * Stores the name and result code before close(), so the caller reads both from the dialog object
 * once it has closed.
 */
#include "ChangeTokenNameDlg.h"

#include "ui_ChangeTokenNameDlg.h"

ChangeTokenNameDlg::ChangeTokenNameDlg(QWidget* parent)
    : QDialog(parent), ui_(new Ui::ChangeTokenNameDlg) {
  ui_->setupUi(this);
}

ChangeTokenNameDlg::~ChangeTokenNameDlg() { delete ui_; }

void ChangeTokenNameDlg::on_btn_OK_clicked() {
  name_ = ui_->lineEdit->text();
  result_ = 0;
  close();
}

void ChangeTokenNameDlg::on_btn_Cancel_clicked() {
  result_ = -100;
  close();
}
