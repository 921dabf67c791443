// A short system check: operating system, the key's connection, serial and
// PIN lock state, the driver version and the installed web browser's version.
#ifndef TUVK_KEYTOOL_SHOW_SYSTEM_H
#define TUVK_KEYTOOL_SHOW_SYSTEM_H

#include <QDialog>

namespace Ui {
class showSystem;
}

class showSystem : public QDialog {
  Q_OBJECT

public:
  showSystem(QWidget* parent, bool pinLocked, QString& serial);
  ~showSystem() override;

public slots:
  void On_OK();

private:
  Ui::showSystem* ui_;
};

#endif
