// The rename dialog's outcomes, the system check's labels, and screenshots
// of every dialog with their Chinese texts.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <map>
#include <string>

#include <QAbstractButton>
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

// Dialogs are built in the test bodies and not as members here: members are constructed before
// SetUp runs, and Qt aborts when a widget is made before its QApplication exists.
class SystemDialogs : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no dialog is opened on a
    // half-made fixture.
    ASSERT_TRUE(system_.ok());
    ASSERT_TRUE(keytooltest::StartApp());
  }
  keytooltest::SystemFixture system_;
};

// Each row fills the name field, ends the dialog in one way, waits for it to finish and then reads
// the two getters. They must still answer after the dialog is hidden, since that is when they are
// read here.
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
    // The code is -1 before anything is pressed, the same value the window-closed row expects at
    // the end, so only OK and cancel have to change it.
    EXPECT_EQ(dialog.resultCode(), -1);
    keytooltest::DialogRun run(&dialog);
    auto* edit = dialog.findChild<QLineEdit*>("lineEdit");
    // Chinese text reaches a line edit as a commit from an input method and not as key presses, so
    // it is sent as that event. The ASCII rest is typed after it: "我的U盾" and " 2" make "我的U盾 2".
    QInputMethodEvent chinese;
    chinese.setCommitString(QStringLiteral("我的U盾"));
    QApplication::sendEvent(edit, &chinese);
    QTest::keyClicks(edit, " 2");
    // Rows with an empty text delete what was just typed, so the field has been filled and emptied
    // again rather than never touched.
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
    // The row's text counts for result 0 only; after -100 and -1 the name has to be empty.
    EXPECT_EQ(dialog.enteredName().toStdString(), c.result == 0 ? c.text : "");
  }
}

TEST_F(SystemDialogs, SystemCheckLabels) {
  ASSERT_TRUE(system_.SetOsRelease("PRETTY_NAME=\"Fixture Linux 7 (test)\"\nNAME=\"Fixture\"\n"
                                   "VERSION_ID=\"7\"\nID=uos\n"));
  system_.StandIn("apt", "echo '  已安装：5.0.12'");
  utsname host{};
  ASSERT_EQ(uname(&host), 0);
  // The first line is PRETTY_NAME, a space and VERSION_ID, hence the 7 on both sides of "(test)".
  // Release and machine come from uname, because os-release fixtures do not change the kernel the
  // test runs on.
  const QString osText = QStringLiteral("系统：Fixture Linux 7 (test) 7\n内核：%1\n架构：%2")
                             .arg(host.release, host.machine);
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked);
    // The serial varies together with the lock: the locked round has one, the other round an empty
    // one. The connection label must read 成功 in both.
    QString serial = locked ? "TUVK20240001" : "";
    showSystem dialog(nullptr, locked, serial);
    EXPECT_EQ(dialog.windowTitle(), "系统信息");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_PIN")->text(), locked ? "已锁" : "未锁");
    // This version is a literal and not taken from the fixture, so the line has to follow when the
    // version shown by the dialog changes.
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_Ver")->text(), "1.1.2.13");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_SN")->text(), serial);
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_Con")->text(), "成功");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_ChromeVer")->text(), "5.0.12");
    EXPECT_EQ(dialog.findChild<QLabel*>("Label_OSVer")->text(), osText);
    // The labels were read before the dialog is run, so the constructor must have filled them. The
    // run only serves to press the button, which has to accept the dialog.
    keytooltest::DialogRun run(&dialog);
    QTest::mouseClick(dialog.findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(*run.result(), QDialog::Accepted);
  }
}

// The texts of a shown dialog's widgets by object name, for those of them
// that are shown within the dialog: labels, buttons and check boxes.
std::map<std::string, std::string> RenderedTexts(QWidget* dialog) {
  std::map<std::string, std::string> texts;
  for (QWidget* widget : dialog->findChildren<QWidget*>()) {
    // mapTo gives the widget's corner in dialog coordinates, also for nested widgets, and the
    // intersection is the part inside the dialog. In a dialog 400 wide, a label at x = 420 leaves
    // an empty rectangle and is skipped although isVisible() is true for it; a label that is
    // partly cut off still counts.
    const QRect shown = dialog->rect() & QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
    if (!widget->isVisible() || shown.isEmpty()) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      // Check boxes come through here too, since QCheckBox derives from QAbstractButton.
      text = button->text();
    } else {
      continue;
    }
    // The object name is the key, so of several widgets with the same name, or with none, the last
    // one visited stays.
    texts[widget->objectName().toStdString()] = text.toStdString();
  }
  return texts;
}

// Each dialog as the user sees it: its title and its fixed texts on screen,
// then a screenshot.
TEST_F(SystemDialogs, Screenshots) {
  ASSERT_TRUE(system_.SetOsRelease("PRETTY_NAME=\"统信 UOS 20\"\nVERSION_ID=\"20\"\nID=uos\n"));
  system_.StandIn("apt", "echo '  已安装：5.0.12'");
  QString serial = "TUVK20240001";
  using Texts = std::map<std::string, std::string>;
  // Holds when every expected text is shown under its name.
  auto shows = [](QWidget* dialog, const char* title, const Texts& expected) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), title);
    const Texts seen = RenderedTexts(dialog);
    // Only the expected names are looked up, so further widgets in the dialog do not fail the
    // test. A missing or differing text is a non-fatal failure: the loop goes on to the other
    // entries and the screenshot is still taken.
    for (const auto& entry : expected) {
      const auto it = seen.find(entry.first);
      if (it == seen.end()) {
        ADD_FAILURE() << entry.first << " is not shown";
      } else {
        EXPECT_EQ(it->second, entry.second) << entry.first;
      }
    }
  };
  // Holds when the label is shown and its designer placeholder is not.
  auto showsNoPlaceholder = [](QWidget* dialog, const char* name) {
    const Texts seen = RenderedTexts(dialog);
    const auto it = seen.find(name);
    if (it == seen.end()) {
      ADD_FAILURE() << name << " is not shown";
    } else {
      // "TextLabel" is the text Qt Designer gives a new label; seeing it means that nothing has
      // set the label since.
      EXPECT_NE(it->second, "TextLabel") << name;
    }
  };
  {
    ChangePin dialog;
    // The run is declared after its dialog in each of these blocks and so is destroyed first,
    // while the dialog it points to still exists.
    keytooltest::DialogRun run(&dialog);
    keytooltest::Perform(dialog.findChild<QLineEdit*>("lineEdit_oldPin"), keytooltest::Type("abc123"));
    shows(&dialog, "修改密码",
          {{"label", "输入原密码："}, {"label_2", "输入新密码："}, {"label_3", "重新输入新密码："},
           {"btn_OK", "确定"}, {"btn_Cancel", "取消"}});
    showsNoPlaceholder(&dialog, "lab_ChangePinTips");
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "ChangePin"));
  }
  {
    InitPindlg dialog;
    keytooltest::DialogRun run(&dialog);
    shows(&dialog, "设置UKey密码",
          {{"label_2", "密码(6-8位)："}, {"label_3", "请确认密码(6-8位)："}, {"pushButton_ok", "确定"},
           {"pushButton_cancel", "取消"}});
    showsNoPlaceholder(&dialog, "label");
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "InitPindlg"));
  }
  {
    Login dialog(nullptr, true, false);
    keytooltest::DialogRun run(&dialog);
    shows(&dialog, "快捷登录",
          {{"bank_check", "插入企业USBKey时是否自动打开银行官网网址"},
           {"ebank_check", "插入企业USBKey时是否自动打开企业网银4.0网页"},
           {"btn_OK", "确定"},
           {"btn_Cancel", "取消"}});
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "Login"));
  }
  {
    SignTime dialog(nullptr, serial);
    keytooltest::DialogRun run(&dialog);
    shows(&dialog, "签名超时",
          {{"label", "序列号："}, {"SN_Label", "TUVK20240001"}, {"label_2", "签名超时时间："},
           {"label_3", "(15-120)s"}, {"btn_OK", "确定"}, {"btn_Cancel", "取消"}});
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "SignTime"));
  }
  {
    ChangeTokenNameDlg dialog;
    keytooltest::DialogRun run(&dialog);
    shows(&dialog, "修改U盾名称",
          {{"label", "UK名称："}, {"label_2", "Tips: UK名称不能超过15个字符"}, {"btn_OK", "确定"},
           {"btn_Cancel", "取消"}});
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "ChangeTokenNameDlg"));
  }
  {
    // Label_OSVer is not among the texts below, as it contains the kernel release of the machine;
    // SystemCheckLabels compares it with uname instead.
    showSystem dialog(nullptr, false, serial);
    keytooltest::DialogRun run(&dialog);
    shows(&dialog, "系统信息",
          {{"label", "系统检测"},
           {"label_2", "状态"},
           {"label_3", "USBKey连接"},
           {"label_14", "USBKey口令是否被锁"},
           {"label_5", "USBKey序列号"},
           {"label_7", "驱动版本"},
           {"label_8", "操作系统版本"},
           {"label_11", "浏览器版本"},
           {"Label_Con", "成功"},
           {"Label_PIN", "未锁"},
           {"Label_SN", "TUVK20240001"},
           {"Label_ChromeVer", "5.0.12"},
           {"pushButton", "确定"}});
    EXPECT_TRUE(keytooltest::SaveScreenshot(&dialog, "showSystem"));
  }
}

}  // namespace
