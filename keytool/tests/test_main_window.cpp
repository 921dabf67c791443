// The main window over emulated keys: the tree, the button states, the PIN,
// rename and certificate flows, the settings dialogs and the refreshes that
// wait for a dialog or a PIN worker.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "ButtonFeeder.h"
#include "DialogRobot.h"
#include "DialogTestRig.h"
#include "Form.h"
#include "KeyEmulatorFixture.h"
#include "KeyList.h"
#include "PackageConfig.h"
#include "PinWorker.h"
#include "PopupDouble.h"
#include "SystemTray.h"
#include "TestSupport.h"
#include "TokenApi.h"

namespace {

using keytooltest::Box;
using keytooltest::BoxAnswerer;
using keytooltest::DialogRobot;

const char kInitPin[] = "InitPindlg";
const char kFirstPinOk[] = "设置USBKey初始密码成功！";

// Types the same PIN into both entries and confirms, so the PIN must itself be long and strong
// enough for the dialog to accept it.
DialogRobot::Action FirstPin(const char* pin) {
  return DialogRobot::Fill({{"lineEdit_newPin1", pin}, {"lineEdit_newPin2", pin}}, "pushButton_ok");
}

DialogRobot::Action NewPin(const char* oldPin, const char* newPin) {
  return DialogRobot::Fill(
      {{"lineEdit_oldPin", oldPin}, {"lineEdit_newPin1", newPin}, {"lineEdit_newPin2", newPin}}, "btn_OK");
}

// Not a free question: a wrong PIN costs the key one of its tries, and the right one brings them
// back to the full number.
bool VerifiesWith(const Handle& key, const char* pin) {
  UKeyPin candidate;
  candidate = pin;
  return T_VerifyPin(key, candidate).code() == UKEY_OK;
}

// The boxes with a title among those recorded.
std::vector<Box> Titled(const std::vector<Box>& boxes, const char* title) {
  std::vector<Box> out;
  for (const Box& box : boxes) {
    if (box.title == QString::fromUtf8(title)) out.push_back(box);
  }
  return out;
}

// Runs the real window in the test's own process over emulated keys. Two helpers stand for the
// user: answerer_ records and answers message boxes, and robotHolder_ carries out the action that
// was queued for a dialog. A test therefore queues its actions with Expect before the step that
// opens the dialog, and then waits on the recorded boxes and the number of running PIN workers.
class MainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(keytooltest::StartApp());
    ASSERT_TRUE(emulator_.started());
    // Their timers need the application.
    answerer_ = std::make_unique<BoxAnswerer>();
    robotHolder_ = std::make_unique<DialogRobot>();
    g_initCartRV.Take();
  }
  // The order matters. Workers use the handles of the listed keys, so they must end before the
  // list is cleared, and the window goes before the nodes it shows. The last line undoes the
  // settings path that one of the tests sets, which would otherwise last into the next test.
  void TearDown() override {
    keytooltest::SpinUntil([] { return PinWorkersRunning() == 0; }, 60000);
    form_.reset();
    ClearDevNodeList();
    packageconfig::SetMachinePathForTest(QString());
  }

  // Plugs the keys, builds the window with each key's first PIN set and
  // waits for the results. Each dialog is answered at once, so two keys'
  // workers may end before the window shows the first result: both results
  // are shown all the same.
  struct PluggedKey {
    const char* name;
    const char* productId;
    // A "blank" key holds no certificates; "enrolled" ones carry an RSA and an SM2 certificate.
    const char* profile = "blank";
  };
  // An ASSERT in here ends only this function, not the test that called it.
  void Start(const std::vector<PluggedKey>& keys, const std::vector<const char*>& pins) {
    for (const PluggedKey& key : keys) ASSERT_TRUE(emulator_.plug(key.name, key.productId, key.profile));
    // Queued before the window is built, because the constructor itself opens the first-PIN
    // dialogs. The PINs are used in list order, one for each key.
    for (const char* pin : pins) robot().Expect(kInitPin, FirstPin(pin));
    form_ = std::make_unique<Form>();
    ASSERT_TRUE(WaitForBoxes(kFirstPinOk, pins.size())) << BoxTexts();
  }
  // The boxes shown so far, for a failure message.
  std::string BoxTexts() {
    std::string out;
    for (const Box& box : boxes().boxes()) out += "\n  " + box.title.toStdString() + ": " + box.text.toStdString();
    return out;
  }
  // Counts over all boxes since the start of the test, not just new ones. It also waits until no
  // worker is running, so that the keys are free for the test's own calls. A count of zero is met
  // at once when no worker runs.
  bool WaitForBoxes(const char* text, std::size_t count) {
    return keytooltest::SpinUntil(
        [&] {
          std::size_t seen = 0;
          for (const Box& box : boxes().boxes()) seen += box.text == QString::fromUtf8(text);
          return seen >= count && PinWorkersRunning() == 0;
        },
        60000);
  }
  // The first box after the first `before` ones that is not the PIN
  // strength note of the change-PIN dialog (waits for it).
  Box NextBox(std::size_t before) {
    // The change-PIN dialog shows this note before it closes, so it comes ahead of the box with
    // the outcome. If no other box appears within 60 s, the Box returned is as it was default-made
    // and the caller's comparison fails.
    const QString strengthTitle = QStringLiteral("修改该USBKey密码");
    Box found;
    keytooltest::SpinUntil(
        [&] {
          const std::vector<Box>& all = boxes().boxes();
          for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].title == strengthTitle) continue;
            found = all[i];
            return true;
          }
          return false;
        },
        60000);
    return found;
  }

  QTreeView* Tree() { return form_->findChild<QTreeView*>("treeView_Cert"); }
  // Null if the tree had a model of another type.
  QStandardItemModel* Model() { return qobject_cast<QStandardItemModel*>(Tree()->model()); }
  QPushButton* Button(const char* name) { return form_->findChild<QPushButton*>(name); }
  // A refresh rebuilds the list, so the pointer is good only until the next one; ask again after
  // it. at() throws when there is no such key.
  DevNode* Key(std::size_t i) { return DevNode::s_DevNodeList.at(i); }

  KeyEmulator emulator_;
  std::unique_ptr<BoxAnswerer> answerer_;
  std::unique_ptr<DialogRobot> robotHolder_;
  BoxAnswerer& boxes() { return *answerer_; }
  DialogRobot& robot() { return *robotHolder_; }
  std::unique_ptr<Form> form_;
};

// With a system tray on the display the window puts its icon there: the
// tool's name as the tooltip, a menu of the name (shows the window) and
// "退出".
TEST_F(MainWindow, TrayIconNamesTheToolAndItsMenu) {
  // The tray has to be there before the window is built, as a window on a display without one has
  // no tray icon at all.
  testdesktop::SystemTray tray;
  ASSERT_TRUE(tray.ok());
  // Qt learns of the new tray through events, so this takes a moment.
  ASSERT_TRUE(keytooltest::SpinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  Start({}, {});
  QSystemTrayIcon* icon = form_->trayIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(tray.WaitForIcon(20).empty());
  const QString name = QString::fromUtf8("Marovia证书管理工具(Tuvk)");
  EXPECT_EQ(icon->toolTip(), name);
  ASSERT_NE(icon->contextMenu(), nullptr);
  QStringList texts;
  for (const QAction* action : icon->contextMenu()->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{name, QStringLiteral("退出")}));

  // Hidden first, so that becoming visible can only come from the menu's first entry.
  form_->hide();
  icon->contextMenu()->actions().at(0)->trigger();
  EXPECT_TRUE(keytooltest::SpinUntil([&] { return form_->isVisible(); }, 5000));
}

TEST_F(MainWindow, TwoKeysListedWithFirstPinsInListOrder) {
  // The second key takes the default profile and so has no certificates. Its PIN differs from the
  // first one's, so that a mix-up between the keys would show.
  Start({{"sg0", "7007", "enrolled"}, {"sg1", "700b"}}, {"abc12345", "xyz67890"});
  EXPECT_TRUE(robot().idle());

  QStandardItemModel* model = Model();
  ASSERT_EQ(model->rowCount(), 2);
  ASSERT_EQ(DevNode::s_DevNodeList.size(), 2u);
  EXPECT_EQ(form_->keyCount(), 2);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(model->item(row)->text(), QString::fromUtf8(Key(row)->label));
  QStandardItem* enrolled = model->item(0);
  ASSERT_EQ(enrolled->rowCount(), 2);
  // Certificates are child rows of their key, RSA before SM2.
  EXPECT_TRUE(enrolled->child(0)->text().startsWith("Test Customer RSA "));
  EXPECT_TRUE(enrolled->child(1)->text().startsWith("Test Customer SM2 "));
  EXPECT_FALSE(enrolled->child(0)->icon().isNull());
  const QLabel* logo = form_->findChild<QLabel*>("label");
  EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(model->item(1)->rowCount(), 0);
  // With several keys the window keeps the serial of the last one in the list.
  EXPECT_EQ(form_->keySerial(), QString::fromUtf8(Key(1)->serial));
  EXPECT_FALSE(form_->pinLocked());
  EXPECT_EQ(form_->trayIcon(), nullptr);  // no system tray on the test display

  // Each dialog's PIN went to its own key, in list order.
  for (int i = 0; i < 2; ++i) {
    // Starts as true, so that false must have come from the key.
    bool isDefault = true;
    ASSERT_EQ(T_IsDefaultPin(Key(i)->handle, isDefault).code(), UKEY_OK);
    EXPECT_FALSE(isDefault);
  }
  EXPECT_TRUE(VerifiesWith(Key(0)->handle, "abc12345"));
  EXPECT_TRUE(VerifiesWith(Key(1)->handle, "xyz67890"));

  form_->show();
  EXPECT_TRUE(keytooltest::SpinUntil([&] { return form_->isVisible(); }, 2000));
  keytooltest::SaveScreenshot(form_.get(), "main_window_two_keys");
}

// The window is built directly here, as Start would wait for a success box that a cancelled dialog
// never brings.
TEST_F(MainWindow, CancelledFirstPinIsOfferedAgain) {
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  robot().Expect(kInitPin, DialogRobot::Click("pushButton_cancel"));
  form_ = std::make_unique<Form>();
  // Cancelling starts no worker, so the box has already been recorded when the constructor
  // returns.
  const std::vector<Box> cancelled = Titled(boxes().boxes(), "设置初始密码");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].text, QStringLiteral("操作已取消"));
  EXPECT_EQ(cancelled[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(Key(0)->isDefaultPin(), 1);

  // The key still has its default PIN, so the refresh opens the dialog once more; the action for
  // it has to be queued beforehand.
  robot().Expect(kInitPin, FirstPin("abc12345"));
  form_->RefreshDev();
  ASSERT_TRUE(WaitForBoxes(kFirstPinOk, 1));
  EXPECT_EQ(Key(0)->isDefaultPin(), 0);
  EXPECT_TRUE(VerifiesWith(Key(0)->handle, "abc12345"));
}

// Without a key the window still opens, with nothing to select and the three buttons that act on a
// row turned off.
TEST_F(MainWindow, NoKeyEmptyTreeAndButtonsOff) {
  form_ = std::make_unique<Form>();
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(form_->keyCount(), 0);
  EXPECT_TRUE(form_->keySerial().isEmpty());
  EXPECT_FALSE(form_->pinLocked());
  for (const char* name : {"btn_ChangePIN", "btn_ChangeTokenName", "btn_ShowCert"}) {
    EXPECT_FALSE(Button(name)->isEnabled()) << name;
  }
  EXPECT_FALSE(form_->getSelectedDev().isValid());
}

// Tests two ways to set the buttons: a click, which goes by the row handed to it, and
// enableButtons, which goes by the tree's current row.
TEST_F(MainWindow, ButtonStatesPerRowKind) {
  Start({{"sg0", "7007", "enrolled"}}, {"abc12345"});
  const QModelIndex keyRow = Model()->index(0, 0);
  const QModelIndex certRow = Model()->index(0, 0, keyRow);
  const char* const five[] = {"btn_ChangePIN", "btn_ChangeTokenName", "btn_System", "btn_QuickLogin",
                              "btn_SignTimeout"};
  struct Row {
    const char* what;
    QModelIndex index;
    bool keyButtons;   // change PIN, rename (and for enableButtons the other three)
    bool showCert;
  };
  // With no valid row a click turns its three buttons off, whereas enableButtons leaves them as
  // they are.
  const Row rows[] = {{"key", keyRow, true, false}, {"certificate", certRow, false, true},
                      {"none", QModelIndex(), false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The click touches three buttons only: the others keep a state that
    // differs from both outcomes.
    for (const char* name : {"btn_System", "btn_QuickLogin", "btn_SignTimeout"}) Button(name)->setEnabled(false);
    form_->on_treeView_Cert_clicked(row.index);
    EXPECT_EQ(Button("btn_ChangePIN")->isEnabled(), row.keyButtons);
    EXPECT_EQ(Button("btn_ChangeTokenName")->isEnabled(), row.keyButtons);
    EXPECT_EQ(Button("btn_ShowCert")->isEnabled(), row.showCert);
    for (const char* name : {"btn_System", "btn_QuickLogin", "btn_SignTimeout"}) {
      EXPECT_FALSE(Button(name)->isEnabled()) << name;
    }

    // enableButtons looks at the current row; none changes nothing.
    for (const char* name : five) Button(name)->setEnabled(!row.keyButtons);
    Button("btn_ShowCert")->setEnabled(!row.showCert);
    Tree()->setCurrentIndex(row.index);
    form_->enableButtons();
    const bool none = !row.index.isValid();
    // For the key row the five start off and must come on; for the certificate row they start on
    // and must go off. With no row they start on and must still be on, since nothing may change.
    for (const char* name : five) EXPECT_EQ(Button(name)->isEnabled(), none ? !row.keyButtons : row.keyButtons) << name;
    EXPECT_EQ(Button("btn_ShowCert")->isEnabled(), none ? !row.showCert : row.showCert);
  }
}

// Brings the key down to two tries left with wrong PINs, so that a change
// checks the old PIN by itself first, and makes the user PIN wait for the
// button (also once the check has brought the tries back to six).
void WaitForTheButtonAtTwoTries(KeyEmulator& emulator, const char* name, const Handle& key) {
  while (T_GetPinRetryTimes(key) > 2) ASSERT_FALSE(VerifiesWith(key, "wrong000"));
  ASSERT_EQ(T_GetPinRetryTimes(key), 2);
  ASSERT_TRUE(emulator.pinButton(name, 6));
}

// Each case clicks the real button, lets the robot answer the dialog, and checks both the box and
// the PIN the key has afterwards. All cases share one key, so their order counts.
TEST_F(MainWindow, ChangePinOutcomes) {
  Start({{"sg0", "7007"}}, {"abc12345"});
  const QModelIndex keyRow = Model()->index(0, 0);
  struct Case {
    const char* what;
    bool keyRowCurrent;
    DialogRobot::Action action;
    std::vector<KeyButton> buttons;  // none: the key does not wait for its button
    const char* title;
    const char* text;
    const char* pinAfter;  // the key's PIN afterwards
  };
  // The first case changes the PIN to "def67890", and each later one must leave it so; a new case
  // that changes it has to adapt the rows below it. "dialog cancelled" is the only case whose box
  // has the shorter title.
  const Case cases[] = {
      {"success", true, NewPin("abc12345", "def67890"), {}, "修改USBKey密码", "修改USBKey密码成功！", "def67890"},
      {"wrong old PIN", true, NewPin("zzz11111", "ghi24680"), {}, "修改USBKey密码", "修改USBKey密码失败",
       "def67890"},
      // The old PIN's check is pressed, the change refused.
      {"cancelled on the key", true, NewPin("def67890", "mno97531"), {KeyButton::Press, KeyButton::Refuse},
       "修改USBKey密码", "用户已取消", "def67890"},
      {"dialog cancelled", true, DialogRobot::Click("btn_Cancel"), {}, "修改密码", "操作已取消", "def67890"},
      {"no key row current", false, NewPin("def67890", "jkl13579"), {}, "修改USBKey密码", "修改USBKey密码失败",
       "def67890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PopupDouble> tips;
    std::unique_ptr<ButtonFeeder> user;
    if (!c.buttons.empty()) {
      WaitForTheButtonAtTwoTries(emulator_, "sg0", Key(0)->handle);
      // A tip with each wait, closed after it.
      tips = std::make_unique<PopupDouble>(
          R"([{"expect": "t", "reply": "status", "status": 0}, {"expect": "a3", "reply": "status", "status": 0},)"
          R"( {"expect": "t", "reply": "status", "status": 0}, {"expect": "a3", "reply": "status", "status": 0}])",
          false);
      ASSERT_TRUE(tips->started());
      // Started before the click, so that the presses are ready when the worker reaches the key's
      // waits: the first for the old PIN's check, the second for the change.
      user = std::make_unique<ButtonFeeder>(emulator_, "sg0", c.buttons);
    }
    // This key is blank and has no child rows, so the index made in the second case is invalid and
    // leaves the tree without a current row. The dialog still opens, and the failure comes only
    // after it.
    Tree()->setCurrentIndex(c.keyRowCurrent ? keyRow : Model()->index(0, 0, keyRow));
    robot().Expect("ChangePin", c.action);
    // Taken before the click, so that boxes from earlier cases are not mistaken for this one's.
    const std::size_t before = boxes().boxes().size();
    QTest::mouseClick(Button("btn_ChangePIN"), Qt::LeftButton);
    ASSERT_TRUE(robot().idle());
    const Box box = NextBox(before);
    EXPECT_EQ(box.title, QString::fromUtf8(c.title));
    EXPECT_EQ(box.text, QString::fromUtf8(c.text));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    ASSERT_TRUE(keytooltest::SpinUntil([] { return PinWorkersRunning() == 0; }, 60000));
    // Lets the window handle events that are still queued before the key is used again.
    keytooltest::Spin(50);
    if (tips) {
      user.reset();
      EXPECT_EQ(tips->finish(), 0);
      // The first tip names the two tries left.
      EXPECT_EQ(tips->summary(), (std::vector<std::string>{"t 2", "a3 0", "t 1/0", "a3 0"}));
      // The button is switched off again before the PIN is checked below, since nobody is left to
      // press it.
      ASSERT_TRUE(emulator_.pinButton("sg0", 0));
    }
    // The check also restores the tries used up by a wrong old PIN, so the next case starts with
    // the full number.
    EXPECT_TRUE(VerifiesWith(Key(0)->handle, c.pinAfter));
  }
}

TEST_F(MainWindow, RenameOutcomes) {
  Start({{"sg0", "7007"}}, {"abc12345"});
  // A string of 32 characters passes the dialog but is refused afterwards, and the old label must
  // survive that.
  const std::string tooLong(32, 'n');  // 33 bytes with the terminating zero
  struct Case {
    const char* what;
    DialogRobot::Action action;
    const char* title;  // nullptr: no box
    const char* text;
    QString label;
  };
  // The first case sets "Savings Key", and the two others expect it unchanged. Success is silent;
  // failure and cancelling show one box each.
  const Case cases[] = {
      {"a new label", DialogRobot::Fill({{"lineEdit", "Savings Key"}}, "btn_OK"), nullptr, nullptr,
       "Savings Key"},
      {"32 bytes", DialogRobot::Fill({{"lineEdit", QString::fromStdString(tooLong)}}, "btn_OK"), "错误",
       "修改UKEY名称失败", "Savings Key"},
      {"cancelled", DialogRobot::Click("btn_Cancel"), "修改UKEY名称", "已取消", "Savings Key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Chosen anew for each case, as a rename refreshes the list and with it the tree.
    Tree()->setCurrentIndex(Model()->index(0, 0));
    robot().Expect("ChangeTokenNameDlg", c.action);
    const std::size_t before = boxes().boxes().size();
    QTest::mouseClick(Button("btn_ChangeTokenName"), Qt::LeftButton);
    ASSERT_TRUE(robot().idle());
    keytooltest::Spin(30);
    if (c.title) {
      ASSERT_EQ(boxes().boxes().size(), before + 1);
      EXPECT_EQ(boxes().boxes().back().title, QString::fromUtf8(c.title));
      EXPECT_EQ(boxes().boxes().back().text, QString::fromUtf8(c.text));
      EXPECT_EQ(boxes().boxes().back().icon, QMessageBox::Information);
    } else {
      EXPECT_EQ(boxes().boxes().size(), before);
    }
    // Both places are compared, the row in the tree and the node in the list, because a rename
    // must reach the two of them.
    EXPECT_EQ(Model()->item(0)->text(), c.label);
    EXPECT_EQ(QString::fromUtf8(Key(0)->label), c.label);
  }
}

TEST_F(MainWindow, ShowCertificateForCertificateRowsOnly) {
  Start({{"sg0", "7007", "enrolled"}}, {"abc12345"});
  const QModelIndex keyRow = Model()->index(0, 0);
  const QModelIndex certRow = Model()->index(0, 0, keyRow);
  const CertNode* cert = Key(0)->certs.at(0);
  // The holder is the text of the tree row itself, and the dates are those that parseCert left in
  // the node.
  const QString expected = QStringLiteral("持有者: %1\n颁发者: Marovia Bank Test\n开始日期: %2\n截止日期: %3")
                               .arg(Model()->itemFromIndex(certRow)->text(), QString::fromUtf8(cert->validFrom),
                                    QString::fromUtf8(cert->validUntil));
  // Guards the comparison below, which would also hold if both sides had an empty date.
  EXPECT_TRUE(QString::fromUtf8(cert->validFrom).contains('-'));

  std::size_t before = boxes().boxes().size();
  Tree()->setCurrentIndex(certRow);
  // The button uses the current row and the double click the row handed to it. Both must show the
  // same box, which makes two in all.
  form_->on_btn_ShowCert_clicked();
  form_->on_treeView_Cert_doubleClicked(certRow);
  ASSERT_EQ(boxes().boxes().size(), before + 2);
  for (std::size_t i = before; i < before + 2; ++i) {
    EXPECT_EQ(boxes().boxes()[i].title, QStringLiteral("证书信息"));
    EXPECT_EQ(boxes().boxes()[i].text, expected);
    EXPECT_EQ(boxes().boxes()[i].icon, QMessageBox::Information);
    EXPECT_EQ(boxes().boxes()[i].buttons, QStringList{QStringLiteral("确定")});
  }

  // For a key row neither way shows anything. No waiting is needed, as the two boxes above were
  // also recorded by the time the calls returned.
  before = boxes().boxes().size();
  Tree()->setCurrentIndex(keyRow);
  form_->on_btn_ShowCert_clicked();
  form_->on_treeView_Cert_doubleClicked(keyRow);
  EXPECT_EQ(boxes().boxes().size(), before);
}

// Each dialog is opened by its button, looked into while it is open, and closed by the robot. The
// flags come from the settings file, the serial and the lock state from the last refresh.
TEST_F(MainWindow, SettingsAndSystemDialogsGetTheWindowsState) {
  testsupport::ScratchDir dir;
  const std::string config = dir.file("config");
  // The two flags differ, so that check boxes filled the wrong way round would show.
  testsupport::WriteAll(config, std::string("{\"Loginbank\": true, \"Loginebank\": false}"));
  packageconfig::SetMachinePathForTest(QString::fromStdString(config));
  // Points to a folder in which the test writes nothing, so that settings of the user running the
  // test cannot take the place of the machine's file.
  testsupport::ScopedEnv noUserFile("XDG_CONFIG_HOME", dir.file("user").c_str());
  Start({{"sg0", "7007"}}, {"abc12345"});
  const QString serial = form_->keySerial();
  ASSERT_FALSE(serial.isEmpty());

  robot().Expect("Login", DialogRobot::Inspect(
                             [](QDialog* d) {
                               EXPECT_TRUE(d->findChild<QCheckBox*>("bank_check")->isChecked());
                               EXPECT_FALSE(d->findChild<QCheckBox*>("ebank_check")->isChecked());
                             },
                             "btn_Cancel"));
  QTest::mouseClick(Button("btn_QuickLogin"), Qt::LeftButton);
  robot().Expect("SignTime", DialogRobot::Inspect(
                                [&](QDialog* d) { EXPECT_EQ(d->findChild<QLabel*>("SN_Label")->text(), serial); },
                                "btn_Cancel"));
  QTest::mouseClick(Button("btn_SignTimeout"), Qt::LeftButton);
  robot().Expect("showSystem", DialogRobot::Inspect(
                                  [&](QDialog* d) {
                                    EXPECT_EQ(d->findChild<QLabel*>("Label_SN")->text(), serial);
                                    EXPECT_EQ(d->findChild<QLabel*>("Label_PIN")->text(), QStringLiteral("未锁"));
                                  },
                                  "pushButton"));
  QTest::mouseClick(Button("btn_System"), Qt::LeftButton);
  EXPECT_TRUE(robot().idle());
  // The names come in the order the dialogs were opened, beginning with the first-PIN dialog from
  // Start.
  EXPECT_EQ(robot().handled(), (std::vector<std::string>{kInitPin, "Login", "SignTime", "showSystem"}));

  // A settings file that cannot be read opens no dialog.
  packageconfig::SetMachinePathForTest(QString::fromStdString(dir.file("missing")));
  // This action is meant to stay unused: idle() is false as long as it is waiting. If the dialog
  // did open, the robot would cancel it, and the test would fail instead of hanging.
  robot().Expect("Login", DialogRobot::Click("btn_Cancel"));
  form_->SetLogin();
  EXPECT_FALSE(robot().idle());
}

TEST_F(MainWindow, RefreshAskedDuringRenameWaitsAndTheChosenKeyIsRenamed) {
  Start({{"sg0", "7007"}, {"sg1", "700b"}}, {"abc12345", "xyz67890"});
  // Copied into a string, since the refresh replaces the node that holds the label.
  const std::string firstLabel = Key(0)->label;
  // The second key is chosen on purpose: a refresh in the middle of the dialog could lose the
  // choice, and the rename would then miss its key.
  Tree()->setCurrentIndex(Model()->index(1, 0));
  const int refreshes = form_->refreshesDone();
  Form* form = form_.get();
  // Runs while the dialog is open, so the refreshes arrive in the middle of the rename.
  robot().Expect("ChangeTokenNameDlg", [form](QDialog* dialog) {
    // As the plug-in monitor asks: queued to the GUI thread.
    QMetaObject::invokeMethod(form, "RefreshDev", Qt::QueuedConnection);
    QMetaObject::invokeMethod(form, "RefreshDev", Qt::QueuedConnection);
    // Gives the two queued calls time to be delivered before the dialog is filled in; otherwise
    // they might arrive only after it has closed.
    keytooltest::Spin(50);
    DialogRobot::Fill({{"lineEdit", "Second Key"}}, "btn_OK")(dialog);
  });
  QTest::mouseClick(Button("btn_ChangeTokenName"), Qt::LeftButton);
  ASSERT_TRUE(robot().idle());
  keytooltest::Spin(50);
  // One refresh after the flow: the asked ones and the rename's own.
  EXPECT_EQ(form_->refreshesDone(), refreshes + 1);
  EXPECT_EQ(std::string(Key(0)->label), firstLabel);
  EXPECT_EQ(std::string(Key(1)->label), "Second Key");
  EXPECT_EQ(Model()->item(1)->text(), QStringLiteral("Second Key"));
}

TEST_F(MainWindow, RefreshAskedWhileAWorkerRunsWaitsForItsResult) {
  Start({{"sg0", "7007"}}, {"abc12345"});
  // Kept to show later that the key has not been closed and opened again.
  const Handle key = Key(0)->handle;
  const int refreshes = form_->refreshesDone();
  robot().Expect("ChangePin", NewPin("abc12345", "def67890"));
  const std::size_t before = boxes().boxes().size();
  QTest::mouseClick(Button("btn_ChangePIN"), Qt::LeftButton);
  ASSERT_TRUE(robot().idle());
  // The worker has started; its result is not reported yet.
  form_->RefreshDev();
  form_->RefreshDev();
  // The requests are only remembered for now: the count and the handle stay as they were. A
  // refresh at this point would close the key that the worker is using.
  EXPECT_EQ(form_->refreshesDone(), refreshes);
  EXPECT_EQ(Key(0)->handle, key);
  EXPECT_GT(T_GetPinRetryTimes(key), 0);  // still open for the worker

  const Box box = NextBox(before);
  EXPECT_EQ(box.text, QStringLiteral("修改USBKey密码成功！"));
  // The postponed refresh comes by itself once the result has been reported; nobody asks for it
  // again.
  ASSERT_TRUE(keytooltest::SpinUntil([&] { return form_->refreshesDone() > refreshes; }, 5000));
  // A second refresh would have time to happen here, so the count shows that the two requests were
  // joined into one.
  keytooltest::Spin(100);
  EXPECT_EQ(form_->refreshesDone(), refreshes + 1);
  // The key is looked up again, because the refresh has replaced the handle taken at the start.
  EXPECT_TRUE(VerifiesWith(Key(0)->handle, "def67890"));
}

}  // namespace
