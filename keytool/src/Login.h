// Quick login: which of the bank's pages the key tool opens when an
// enterprise key is plugged in. OK stores both choices in the settings file.
#ifndef TUVK_KEYTOOL_LOGIN_H
#define TUVK_KEYTOOL_LOGIN_H

#include <QDialog>

namespace Ui {
class Login;
}

class Login : public QDialog {
  Q_OBJECT

public:
  Login(QWidget* parent, bool loginBank, bool loginEBank);
  ~Login() override;

public slots:
  void WriteConfig();
  void Cancel();

private:
  Ui::Login* ui_;
};

#endif
