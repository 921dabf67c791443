/*
 * Lets the user pick a signature time-out from a combo box and merges the number into the package
 * settings. The dialog closes as accepted only after the merge succeeds; a failed one shows the
 * reason and leaves it open.
 */
#include "SignTime.h"

#include "PackageConfig.h"
#include "SettingsNotSaved.h"
#include "ui_SignTime.h"

SignTime::SignTime(QWidget* parent, QString& serial) : QDialog(parent), ui_(new Ui::SignTime) {
  ui_->setupUi(this);
  setWindowTitle(QStringLiteral("签名超时"));
  ui_->SN_Label->setText(serial);
  ui_->comboBox->setCurrentIndex(0);
  connect(ui_->btn_OK, &QPushButton::clicked, this, &SignTime::WriteConfig);
  connect(ui_->btn_Cancel, &QPushButton::clicked, this, &SignTime::Cancel);
}

SignTime::~SignTime() { delete ui_; }

void SignTime::WriteConfig() {
  QString error;
  // toInt gives 0 for text that is not a plain number, so the combo box entries must be bare
  // digits without a unit.
  if (!packageconfig::Merge({{packageconfig::kSignTime, ui_->comboBox->currentText().toInt()}},
                            {packageconfig::kLoginBank, packageconfig::kLoginEBank}, &error)) {
    ShowSettingsNotSaved(this, error);
    return;
  }
  accept();
}

void SignTime::Cancel() { reject(); }
