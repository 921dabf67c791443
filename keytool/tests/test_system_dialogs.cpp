// The rename dialog's outcomes, the system check's labels, and screenshots
// of every dialog with their Chinese texts.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ChangePin.h"
#include "ChangeTokenNameDlg.h"
#include "DialogTestRig.h"
#include "InitPindlg.h"
#include "Login.h"
#include "PinInput.h"
#include "SignTime.h"
#include "SystemFixture.h"
#include "showSystem.h"

namespace {

class SystemDialogs : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(system_.ok());
    ASSERT_TRUE(keytooltest::StartApp());
  }
  keytooltest::SystemFixture system_;
};

TEST_F(SystemDialogs, RenameGivesTheTextOnOkMinus100OnCancelAndMinus1OnClose) {
  struct Case {
    const char* name;
    const char* button;  // nullptr: closed through the window manager
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"OK", "btn_OK", 0, "我的U盾 2"},
      {"OK with an empty name", "btn_OK", 0, ""},
      {"cancel", "btn_Cancel", -100, ""},
      {"window closed", nullptr, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeTokenNameDlg dialog;
    EXPECT_EQ(dialog.resultCode(), -1);
    keytooltest::DialogRun run(&dialog);
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
    QInputMethodEvent chinese;
    chinese.setCommitString(QStringLiteral("我的U盾"));
    QApplication::sendEvent(edit, &chinese);
    QTest::keyClicks(edit, " 2");
    if (c.text[0] == '\0') {
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Backspace);
    }
    if (c.button) {
      QTest::mouseClick(dialog.findChild<QPushButton*>(c.button), Qt::LeftButton);
    } else {
      ASSERT_TRUE(keytooltest::CloseThroughWindowManager(&dialog));
    }
    ASSERT_TRUE(run.Wait());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.resultCode(), c.result);
    EXPECT_EQ(dialog.enteredName().toStdString(), c.result == 0 ? c.text : "");
  }
}

TEST_F(SystemDialogs, SystemCheckLabels) {
  ASSERT_TRUE(system_.SetOsRelease("PRETTY_NAME=\"Fixture Linux 7 (test)\"\nNAME=\"Fixture\"\n"
                                   "VERSION_ID=\"7\"\nID=uos\n"));
  system_.StandIn("apt", "echo '  已安装：5.0.12'");
  utsname host{};
  ASSERT_EQ(uname(&host), 0);
  const QString osText = QStringLiteral("系统：Fixture Linux 7 (test) 7\n内核：%1\n架构：%2")
                             .arg(host.release, host.machine);
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked);
    QString serial = locked ? "TUVK20240001" : "";
    showSystem dialog(nullptr, locked, serial);
    EXPECT_EQ(dialog.windowTitle(), "系统信息");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_PIN")->text(), locked ? "已锁" : "未锁");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_Ver")->text(), "1.1.2.13");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_SN")->text(), serial);
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_Con")->text(), "成功");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_ChromeVer")->text(), "5.0.12");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_OSVer")->text(), osText);
    keytooltest::DialogRun run(&dialog);
    QTest::mouseClick(dialog.findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(*run.result(), QDialog::Accepted);
  }
}

TEST_F(SystemDialogs, Screenshots) {
  ASSERT_TRUE(system_.SetOsRelease("PRETTY_NAME=\"统信 UOS 20\"\nVERSION_ID=\"20\"\nID=uos\n"));
  system_.StandIn("apt", "echo '  已安装：5.0.12'");
  QString serial = "TUVK20240001";
  {
    ChangePin dialog;
    keytooltest::DialogRun run(&dialog);
    keytooltest::Perform(dialog.findChild<QLineEdit*>("lineEdit_oldPin"), keytooltest::Type("abc123"));
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "ChangePin"));
  }
  {
    InitPindlg dialog;
    keytooltest::DialogRun run(&dialog);
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "InitPindlg"));
  }
  {
    Login dialog(nullptr, true, false);
    keytooltest::DialogRun run(&dialog);
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "Login"));
  }
  {
    SignTime dialog(nullptr, serial);
    keytooltest::DialogRun run(&dialog);
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "SignTime"));
  }
  {
    ChangeTokenNameDlg dialog;
    keytooltest::DialogRun run(&dialog);
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "ChangeTokenNameDlg"));
  }
  {
    showSystem dialog(nullptr, false, serial);
    keytooltest::DialogRun run(&dialog);
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "showSystem"));
  }
}

}  // namespace
