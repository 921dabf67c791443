// Asks for a new label of the selected key. resultCode() is -1 while the
// dialog is open or after its window was closed otherwise, 0 after OK
// (enteredName() then holds the text) and -100 after cancel.
#ifndef TUVK_KEYTOOL_CHANGE_TOKEN_NAME_DLG_H
#define TUVK_KEYTOOL_CHANGE_TOKEN_NAME_DLG_H

#include <QDialog>
#include <QString>

namespace Ui {
class ChangeTokenNameDlg;
}

class ChangeTokenNameDlg : public QDialog {
  Q_OBJECT

public:
  explicit ChangeTokenNameDlg(QWidget* parent = nullptr);
  ~ChangeTokenNameDlg() override;

  const QString& enteredName() const { return name_; }
  int resultCode() const { return result_; }

private slots:
  void on_btn_OK_clicked();
  void on_btn_Cancel_clicked();

private:
  QString name_;
  int result_ = -1;
  Ui::ChangeTokenNameDlg* ui_;
};

#endif
