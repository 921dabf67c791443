// Signature time-out: how long the PIN pop-up's transaction confirmation
// window waits. Opens on 15 s; OK stores the choice in the settings file.
#ifndef TUVK_KEYTOOL_SIGN_TIME_H
#define TUVK_KEYTOOL_SIGN_TIME_H

#include <QDialog>

namespace Ui {
class SignTime;
}

class SignTime : public QDialog {
  Q_OBJECT

public:
  SignTime(QWidget* parent, QString& serial);
  ~SignTime() override;

public slots:
  void WriteConfig();
  void Cancel();

private:
  Ui::SignTime* ui_;
};

#endif
