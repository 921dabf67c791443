/*
 * Fills the dialog's labels once, in the constructor, and does not refresh them afterwards. The
 * browser look-up there may start programs and wait for them, so the dialog can be shown only when
 * that has ended.
 */
#include "showSystem.h"

#include <QSysInfo>

#include "SystemLookups.h"
#include "ui_showSystem.h"

namespace {
const char kDriverVersion[] = "1.1.2.13";
}

showSystem::showSystem(QWidget* parent, bool pinLocked, QString& serial)
    : QDialog(parent), ui_(new Ui::showSystem) {
  ui_->setupUi(this);
  connect(ui_->pushButton, &QPushButton::clicked, this, &showSystem::On_OK);
  setWindowTitle(QStringLiteral("系统信息"));
  // The four values go in by one arg() call, so a "%1" inside a value is not replaced in turn.
  ui_->Label_OSVer->setText(QStringLiteral("系统：%1 %2\n内核：%3\n架构：%4")
                                .arg(QSysInfo::prettyProductName(), QSysInfo::productVersion(),
                                     QSysInfo::kernelVersion(),
                                     QSysInfo::currentCpuArchitecture()));
  ui_->Label_PIN->setText(pinLocked ? QStringLiteral("已锁") : QStringLiteral("未锁"));
  ui_->Label_Ver->setText(QString::fromLatin1(kDriverVersion));
  ui_->Label_SN->setText(serial);
  ui_->Label_ChromeVer->setText(getBrowserVersion());
}

showSystem::~showSystem() { delete ui_; }

void showSystem::On_OK() { accept(); }
