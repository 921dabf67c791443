/*
 * Shows the two addresses with a checkbox each, set from the caller's values, and on OK merges
 * both states into the settings file. Cancel writes nothing.
 */
#include "Login.h"

#include "BankAddresses.h"
#include "PackageConfig.h"
#include "SettingsNotSaved.h"
#include "ui_Login.h"

Login::Login(QWidget* parent, bool loginBank, bool loginEBank)
    : QDialog(parent), ui_(new Ui::Login) {
  ui_->setupUi(this);
  setWindowTitle(QStringLiteral("快捷登录"));
  ui_->bank_check->setChecked(loginBank);
  ui_->ebank_check->setChecked(loginEBank);
  ui_->label->setText(QString::fromUtf8(kBankSiteUrl));
  ui_->label_2->setText(QString::fromUtf8(kEBankLoginUrl));
  connect(ui_->btn_OK, &QPushButton::clicked, this, &Login::WriteConfig);
  connect(ui_->btn_Cancel, &QPushButton::clicked, this, &Login::Cancel);
}

Login::~Login() { delete ui_; }

void Login::WriteConfig() {
  QString error;
  if (!packageconfig::Merge({{packageconfig::kLoginBank, ui_->bank_check->isChecked()},
                             {packageconfig::kLoginEBank, ui_->ebank_check->isChecked()}},
                            {packageconfig::kSignTime}, &error)) {
    // The dialog stays open with the boxes as they are, so the user can try again or cancel.
    ShowSettingsNotSaved(this, error);
    return;
  }
  accept();
}

void Login::Cancel() { reject(); }
