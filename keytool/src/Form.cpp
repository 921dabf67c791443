/*
 * Runs the key tool's main window: it lists the keys, shows them in a tree whose items hold raw
 * pointers into that list, and lets the user work on the current row. RefreshDev is the only way
 * into Rebuild. busy_ counts running refreshes and dialogs, and resultPending_ marks a PIN worker
 * not yet reported; while either holds, refresh requests collapse into refreshPending_. The last
 * Busy to end, or the result timer, lets the waiting refresh go. PIN dialogs fill a buffer,
 * StartWorker passes it on, and timer_asynReturn takes the outcome from g_initCartRV.
 */
#include "Form.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTimer>

#include "BankAddresses.h"
#include "ChangePin.h"
#include "ChangeTokenNameDlg.h"
#include "Detached.h"
#include "InitPindlg.h"
#include "KeyList.h"
#include "Login.h"
#include "MessageBox.h"
#include "PackageConfig.h"
#include "PinRules.h"
#include "PinWorker.h"
#include "SignTime.h"
#include "TokenApi.h"
#include "showSystem.h"
#include "ui_Form.h"

// Lets a QVariant carry the node pointer that ties a tree item to its key or certificate.
Q_DECLARE_METATYPE(ZQNode*)

// The images live in this static library: their resource is registered by hand.
static void InitKeytoolResources() { Q_INIT_RESOURCE(keytool); }

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kResultPollMs = 20;
const char kToolTitle[] = "Marovia证书管理工具";
const char kTrayTitle[] = "Marovia证书管理工具(Tuvk)";

// The pointer belongs to the key list and dangles after the next refresh, so use it at once and do
// not store it.
ZQNode* NodeOf(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  return index.data(kNodeRole).value<ZQNode*>();
}

// 0 stands for no node. It equals neither kKey (113) nor kCertificate (114), so callers can
// compare without a null check.
int KindOf(const QModelIndex& index) {
  const ZQNode* node = NodeOf(index);
  return node ? node->nodeType : 0;
}

// An operation outside these three gives an empty title, for which timer_asynReturn shows no box.
QString PinResultTitle(int operation) {
  switch (operation) {
    case kPinOpInitToken: return QStringLiteral("初始化USBKey");
    case kPinOpFirstPin: return QStringLiteral("设置USBKey初始密码");
    case kPinOpChangePin: return QStringLiteral("修改USBKey密码");
    default: return QString();
  }
}

QString PinResultText(int operation, int code, const QString& title) {
  if (code == 0) {
    if (operation == kPinOpInitToken) {
      return QStringLiteral("初始化成功，默认密码为 \"%1\"").arg(QLatin1String(TUVK_DEFAULT_USER_PIN));
    }
    return title + QStringLiteral("成功！");
  }
  // This one code is told apart as a cancellation; every other nonzero code gets the same failure
  // text.
  if (code == UKEY_SW_6A87) return QStringLiteral("用户已取消");
  return title + QStringLiteral("失败");
}

}  // namespace

// Guards nest. A refresh makes busy_ 1 and a first-PIN dialog inside it 2; closing the dialog goes
// back to 1 and starts nothing, and only the end of the refresh reaches 0.
Form::Busy::~Busy() {
  if (--form_->busy_ == 0) form_->RunPendingRefresh();
}

Form::Form(QWidget* parent) : QWidget(parent), ui(new Ui::Form) {
  qRegisterMetaType<ZQNode*>("ZQNode*");
  // Must come before setupUi and the icons below: a resource path finds nothing until its resource
  // is registered.
  InitKeytoolResources();
  ui->setupUi(this);
  setFixedSize(410, 390);
  setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The form names no image of the bundle as the window icon: the tray's.
  setWindowIcon(QIcon(QStringLiteral(":/res/oem_logo.ico")));

  setupTrayIcon();

  setWindowTitle(QString::fromUtf8(kToolTitle));
  ui->btn_RefreshList->hide();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the fixed size set above. On a 1920 x 1080 screen the window lands at ((1920 - 410) /
    // 2, (1080 - 390) / 2) = (755, 345).
    const QRect desktop = screen->geometry();
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
  }

  resultTimer_ = new QTimer(this);
  connect(resultTimer_, &QTimer::timeout, this, &Form::timer_asynReturn);
  // These slots do not follow the on_object_signal naming by which setupUi connects the others, so
  // they are connected by hand.
  connect(ui->btn_QuickLogin, &QPushButton::clicked, this, &Form::SetLogin);
  connect(ui->btn_SignTimeout, &QPushButton::clicked, this, &Form::SetSignTimeout);
  connect(ui->btn_System, &QPushButton::clicked, this, &Form::System);

  // Last, because the refresh fills the tree and may already ask for a first PIN, which starts
  // resultTimer_.
  RefreshDev();
}

// The order matters: the view lets go of the model, then the model goes, then the nodes its items
// point to. ui is deleted last because the tree is reached through it.
Form::~Form() {
  resultTimer_->stop();
  ui->treeView_Cert->setModel(nullptr);
  delete model_;
  model_ = nullptr;
  ClearDevNodeList();
  delete ui;
}

void Form::setupTrayIcon() {
  // Without a tray trayIcon_ stays null, so callers of trayIcon() have to check it.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  const QString title = QString::fromUtf8(kTrayTitle);
  trayIcon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/res/oem_logo.ico")), this);
  trayIcon_->setToolTip(title);
  auto* menu = new QMenu(this);
  connect(menu->addAction(title), &QAction::triggered, this, &QWidget::show);
  connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp, &QApplication::quit);
  trayIcon_->setContextMenu(menu);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    show();
    raise();
    activateWindow();
  });
  trayIcon_->show();
}

bool Form::RefreshHeldBack() const { return busy_ > 0 || resultPending_; }

void Form::RunPendingRefresh() {
  if (!refreshPending_ || RefreshHeldBack()) return;
  // Cleared before the call: RefreshDev's own guard ends in this method again, and a flag still
  // set would start refresh after refresh without end.
  refreshPending_ = false;
  RefreshDev();
}

// Returns 0 whether the refresh ran or was put off. Several requests made while it is held back
// lead to a single refresh.
int Form::RefreshDev() {
  if (RefreshHeldBack()) {
    refreshPending_ = true;
    return 0;
  }
  Busy busy(this);
  Rebuild();
  return 0;
}

void Form::Rebuild() {
  // RefreshDevNodeList leaves the serial alone when it lists no key, so an unplugged key's serial
  // would otherwise remain.
  keySerial_.clear();
  RefreshDevNodeList(pinLocked_, keySerial_);
  const std::vector<DevNode*>& keys = DevNode::s_DevNodeList;
  keyCount_.store(static_cast<int>(keys.size()));
  // Counted once the new count stands: the plug-in monitor reads the count
  // as soon as it sees the refresh done.
  ++refreshesDone_;

  auto* model = new QStandardItemModel(ui->treeView_Cert);
  const QIcon certIcon(QStringLiteral(":/res/cert.ico"));
  for (DevNode* key : keys) {
    if (key->label[0] == '\0') continue;
    auto* keyItem = new QStandardItem(QString::fromUtf8(key->label));
    // Stored as the base pointer, the exact type that NodeOf asks the QVariant for; a DevNode
    // pointer would not be found there.
    keyItem->setData(QVariant::fromValue<ZQNode*>(key), kNodeRole);
    for (CertNode* cert : key->certs) {
      auto* certItem = new QStandardItem(certIcon, QString::fromUtf8(cert->holder));
      certItem->setData(QVariant::fromValue<ZQNode*>(cert), kNodeRole);
      keyItem->appendRow(certItem);
    }
    model->appendRow(keyItem);
  }

  QTreeView* tree = ui->treeView_Cert;
  tree->setHeaderHidden(true);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view changes to the new model before the old one is deleted below. The old items already
  // point to freed nodes, so nothing may read them in between.
  tree->setModel(model);
  tree->expandAll();
  tree->setCurrentIndex(model->index(0, 0));
  delete model_;
  model_ = model;

  for (DevNode* key : keys) {
    // Compared with 1 because an error code is nonzero too. The dialog runs an event loop inside
    // this walk over the list; the guard held by RefreshDev keeps the list unchanged meanwhile.
    if (key->label[0] != '\0' && key->isDefaultPin() == 1) SetInitPin(key->handle);
  }

  if (keys.empty()) {
    disableButtons();
  } else {
    enableButtons();
  }
}

int Form::RefreshDevAndShow() {
  RefreshDev();
  show();
  return 0;
}

void Form::StartWorker(int type, const Handle& device, const char* oldPin, const char* newPin) {
  // Set before the worker starts and before the caller's Busy ends, so that no refresh can close
  // the key between the dialog and the worker's result.
  resultPending_ = true;
  resultTimer_->start(kResultPollMs);
  StartPinWorker(new ThreadParam(type, device, oldPin, newPin));
}

void Form::on_btn_ChangePIN_clicked() {
  Busy busy(this);
  char oldPin[kPinBufferSize] = {};
  char newPin[kPinBufferSize] = {};
  ChangePin dialog;
  dialog.SetPinBuffers(oldPin, newPin);
  if (dialog.exec() == -100) {
    ShowMessageBox(this, QMessageBox::NoIcon, QStringLiteral("修改密码"), QStringLiteral("操作已取消"));
    return;
  }
  // The key is looked up only after the dialog. It is still the row the user chose, since the
  // guard kept the tree from being rebuilt.
  StartWorker(kPinOpChangePin, getSelectedDev(), oldPin, newPin);
  WipePin(oldPin, sizeof oldPin);
  WipePin(newPin, sizeof newPin);
}

void Form::SetInitPin(Handle device) {
  Busy busy(this);
  char newPin[kPinBufferSize] = {};
  InitPindlg dialog(this);
  dialog.SetPinBuffer(newPin);
  if (dialog.exec() == -100) {
    ShowMessageBox(this, QMessageBox::NoIcon, QStringLiteral("设置初始密码"), QStringLiteral("操作已取消"));
    return;
  }
  // Rebuild names the key itself, because the current row is then the first one and not
  // necessarily the key being asked about. Only an empty handle falls back to the selection.
  StartWorker(kPinOpFirstPin, device.isValid() ? device : getSelectedDev(), nullptr, newPin);
  WipePin(newPin, sizeof newPin);
}

// Polls the result slot. If it is empty and no worker runs, polling ends without a box and a
// waiting refresh may run.
void Form::timer_asynReturn() {
  if (g_initCartRV.Empty()) {
    // A worker that stored nothing yet keeps the timer going.
    if (PinWorkersRunning() == 0) {
      resultTimer_->stop();
      resultPending_ = false;
      RunPendingRefresh();
    }
    return;
  }
  // Stopped before the box opens, as the box's event loop would otherwise fire this slot again
  // while it is still at work.
  resultTimer_->stop();
  const int value = g_initCartRV.Take();
  // The top byte names the operation and the low 24 bits hold its code: 0x02006A87 splits into
  // 0x02000000 and 0x6A87.
  const int operation = value & static_cast<int>(0xFF000000u);
  const int code = value & 0xFFFFFF;
  Busy busy(this);
  const QString title = PinResultTitle(operation);
  if (!title.isEmpty()) {
    ShowMessageBox(this, QMessageBox::NoIcon, title, PinResultText(operation, code, title));
  }
  // The whole value equals the operation only when its code is 0, so only a successful
  // initialisation asks for a new listing. It runs when the guard above ends, after resultPending_
  // has been updated.
  if (value == kPinOpInitToken) refreshPending_ = true;
  // One slot serves every worker: keep polling for those still running.
  resultPending_ = PinWorkersRunning() > 0 || !g_initCartRV.Empty();
  if (resultPending_) resultTimer_->start(kResultPollMs);
}

void Form::on_btn_ChangeTokenName_clicked() {
  // Declared before the dialog and so destroyed after it: the refresh asked for below runs once
  // the dialog is gone.
  Busy busy(this);
  ChangeTokenNameDlg dialog(this);
  dialog.exec();
  if (dialog.resultCode() != 0) {
    ShowMessageBox(this, QMessageBox::Information, QStringLiteral("修改UKEY名称"), QStringLiteral("已取消"));
    return;
  }
  const QByteArray utf8 = dialog.enteredName().toUtf8();
  ByteArray name(reinterpret_cast<const unsigned char*>(utf8.constData()), static_cast<unsigned>(utf8.size()));
  if (T_SetTokenName(getSelectedDev(), name).code() != UKEY_OK) {
    ShowMessageBox(this, QMessageBox::Information, QStringLiteral("错误"), QStringLiteral("修改UKEY名称失败"));
    return;
  }
  refreshPending_ = true;  // the new label, once the flow has ended
}

void Form::ShowCert(const QModelIndex& index) {
  if (KindOf(index) != ZQNode::kCertificate) return;
  const auto* cert = static_cast<const CertNode*>(NodeOf(index));
  // One arg() call with all four texts fills the places in a single pass, so a "%2" inside a
  // holder's name is not replaced.
  const QString text = QStringLiteral("持有者: %1\n颁发者: %2\n开始日期: %3\n截止日期: %4")
                           .arg(QString::fromUtf8(cert->holder), QString::fromUtf8(cert->issuer),
                                QString::fromUtf8(cert->validFrom), QString::fromUtf8(cert->validUntil));
  Busy busy(this);
  ShowMessageBox(this, QMessageBox::Information, QStringLiteral("证书信息"), text);
}

void Form::on_btn_ShowCert_clicked() { ShowCert(ui->treeView_Cert->currentIndex()); }

void Form::on_treeView_Cert_doubleClicked(const QModelIndex& index) { ShowCert(index); }

void Form::on_treeView_Cert_clicked(const QModelIndex& index) {
  const int kind = KindOf(index);
  ui->btn_ChangePIN->setEnabled(kind == ZQNode::kKey);
  ui->btn_ChangeTokenName->setEnabled(kind == ZQNode::kKey);
  ui->btn_ShowCert->setEnabled(kind == ZQNode::kCertificate);
}

// An empty Handle when no row or a certificate row is current; a certificate does not lead to its
// parent key here.
Handle Form::getSelectedDev() {
  const QModelIndex current = ui->treeView_Cert->currentIndex();
  if (KindOf(current) != ZQNode::kKey) return Handle();
  return static_cast<DevNode*>(NodeOf(current))->handle;
}

void Form::disableButtons() {
  ui->btn_ChangePIN->setEnabled(false);
  ui->btn_ChangeTokenName->setEnabled(false);
  ui->btn_ShowCert->setEnabled(false);
}

// Chooses by the current row: a key enables the five key buttons and turns off the certificate
// button, a certificate does the reverse.
void Form::enableButtons() {
  const QModelIndex current = ui->treeView_Cert->currentIndex();
  if (!current.isValid()) return;
  const int kind = KindOf(current);
  if (kind == ZQNode::kKey || kind == ZQNode::kCertificate) {
    const bool key = kind == ZQNode::kKey;
    for (QPushButton* button : {ui->btn_ChangePIN, ui->btn_ChangeTokenName, ui->btn_System, ui->btn_QuickLogin,
                                ui->btn_SignTimeout}) {
      button->setEnabled(key);
    }
    ui->btn_ShowCert->setEnabled(!key);
    return;
  }
  disableButtons();
}

void Form::on_btn_RefreshList_clicked() { RefreshDev(); }

void Form::SetSignTimeout() {
  Busy busy(this);
  // keySerial_ belongs to the last key listed, which need not be the selected one.
  SignTime dialog(this, keySerial_);
  dialog.exec();
}

void Form::SetLogin() {
  QFile file(packageconfig::Path());
  qDebug() << "File exists:" << file.exists();
  qDebug() << "Absolute path:" << file.fileName();
  // Opening the file is only a test, and its content is read by ReadConfig below. If it cannot be
  // opened, the dialog does not appear.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qDebug() << "failed to open config" << file.errorString() << "|error code :" << file.error();
    return;
  }
  qDebug() << "1. Is Open:" << file.isOpen();
  qDebug() << "2. Actual Mode:" << file.openMode();
  qDebug() << "3. File Name:" << file.fileName();
  file.close();
  bool loginBank = false;
  bool loginEBank = false;
  ReadConfig(loginBank, loginEBank);
  Busy busy(this);
  Login dialog(this, loginBank, loginEBank);
  dialog.exec();
}

void Form::System() {
  Busy busy(this);
  showSystem dialog(this, pinLocked_, keySerial_);
  dialog.exec();
}

void Form::openwebpage() {
  bool loginBank = false;
  bool loginEBank = false;
  // Read again on each call, so choices saved in the Login dialog count without a restart. Both
  // pages may open.
  ReadConfig(loginBank, loginEBank);
  if (loginBank) StartDetached(QStringLiteral("xdg-open"), {QString::fromLatin1(kBankSiteUrl)});
  if (loginEBank) StartDetached(QStringLiteral("xdg-open"), {QString::fromLatin1(kEBankLoginUrl)});
}

void Form::ReadConfig(bool& loginBank, bool& loginEBank) {
  const QJsonObject config = packageconfig::Read();
  loginBank = packageconfig::ReadFlag(config, packageconfig::kLoginBank);
  loginEBank = packageconfig::ReadFlag(config, packageconfig::kLoginEBank);
}
