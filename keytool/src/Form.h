// The key tool's main window: the plugged-in keys and their certificates in
// a tree, and the user's operations on the selected key. PIN operations run
// on worker threads; their outcome is polled every 20 ms and shown in a box.
//
// A refresh never runs inside another refresh, inside one of the window's
// dialogs or while a PIN worker runs or its result waits: it is remembered
// and done once afterwards. A nested refresh would free the list that the
// outer one walks, move the current row under a rename or PIN change, or
// close the key that a worker uses.
#ifndef TUVK_KEYTOOL_FORM_H
#define TUVK_KEYTOOL_FORM_H

#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <atomic>

#include "Handle.h"

class QStandardItemModel;
class QSystemTrayIcon;
class QTimer;

namespace Ui {
class Form;
}

class Form : public QWidget {
  Q_OBJECT

public:
  explicit Form(QWidget* parent = nullptr);
  ~Form() override;

  void setupTrayIcon();
  void SetInitPin(Handle device);

  const QString& keySerial() const { return keySerial_; }
  bool pinLocked() const { return pinLocked_; }
  int keyCount() const { return keyCount_.load(); }
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }
  // Refreshes carried out so far (deferred ones count when they ran); read
  // by the plug-in monitor's thread too.
  int refreshesDone() const { return refreshesDone_.load(); }

public slots:
  int RefreshDev();
  int RefreshDevAndShow();
  void on_btn_ChangePIN_clicked();
  void on_btn_ChangeTokenName_clicked();
  void on_btn_ShowCert_clicked();
  void on_treeView_Cert_clicked(const QModelIndex& index);
  void on_treeView_Cert_doubleClicked(const QModelIndex& index);
  Handle getSelectedDev();
  void disableButtons();
  void enableButtons();
  void on_btn_RefreshList_clicked();
  void SetSignTimeout();
  void SetLogin();
  void System();
  void openwebpage();
  void ReadConfig(bool& loginBank, bool& loginEBank);
  void timer_asynReturn();

private:
  // Holds refreshes back while the window is busy (a refresh, a dialog).
  class Busy {
  public:
    explicit Busy(Form* form) : form_(form) { ++form_->busy_; }
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    Form* form_;
  };

  bool RefreshHeldBack() const;
  void RunPendingRefresh();
  void Rebuild();
  void ShowCert(const QModelIndex& index);
  void StartWorker(int type, const Handle& device, const char* oldPin, const char* newPin);

  Ui::Form* ui;
  QStandardItemModel* model_ = nullptr;
  QTimer* resultTimer_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QString keySerial_;
  bool pinLocked_ = false;
  std::atomic<int> keyCount_{0};

  int busy_ = 0;
  bool refreshPending_ = false;
  bool resultPending_ = false;  // a worker started, its result not yet reported
  std::atomic<int> refreshesDone_{0};
};

#endif
