// Login and SignTime against the settings files, read back by python3's json
// module: they save into the user's own file and read the machine's default
// (an empty tmpfs over the installed folder, in the test's own mount
// namespace) while the user has none.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "DialogTestRig.h"
#include "Login.h"
#include "PackageConfig.h"
#include "SettingsNotSaved.h"
#include "SignTime.h"
#include "TestSupport.h"

namespace {

// Drives the two settings dialogs with simulated keys and clicks and checks the exact JSON they
// leave behind. The fixture mounts over the install folder and points XDG_CONFIG_HOME at a scratch
// folder, so each test starts with neither a user's file nor a machine's. RunLogin and RunSignTime
// open a dialog, act on it and return its result; Compact then reads the saved file. A test that
// needs settings in place writes them before opening a dialog, since the starting state is taken
// from disk at that moment.
const char kFolder[] = "/opt/apps/tuvk-marovia-native";
// Has to stay beneath kFolder: the mount covers only that folder, and a test writes to this path.
const char kMachine[] = "/opt/apps/tuvk-marovia-native/config";

class SettingsDialogs : public ::testing::Test {
protected:
  void SetUp() override {
    // The mount point must exist before anything can be mounted on it, which is also why folder_
    // is an optional filled here and not a plain member.
    QDir().mkpath(kFolder);
    folder_.emplace(kFolder);
    ASSERT_TRUE(folder_->ok()) << "needs root for a private mount namespace";
    ASSERT_TRUE(keytooltest::StartApp());
  }

  // The order of the members from home_ to user_ matters: config_ is built from home_, and both
  // xdg_ and user_ from config_.
  std::optional<testsupport::ScopedMount> folder_;
  testsupport::ScratchDir home_{"tuvk-home"};
  std::string config_ = home_.file("config");
  testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
  // The user's own file.
  std::string user_ = config_ + "/tuvk-marovia-native/config";

  // Returns the file's JSON on one line for comparing, and on the way checks that the raw text
  // equals the indented form, so each call also pins the layout on disk. A failure here is
  // recorded but does not stop the test.
  static std::string Compact(const std::string& path) {
    std::string compact, indented;
    EXPECT_TRUE(testsupport::PythonJson(path, &compact, &indented)) << testsupport::ReadAll(path);
    EXPECT_EQ(testsupport::ReadAll(path), indented);
    return compact;
  }

  // Runs Login with the flags the file gives, as the main window does,
  // ticks the named boxes and presses OK; the dialog's result.
  static int RunLogin(std::initializer_list<const char*> tick, bool* bank = nullptr,
                      bool* ebank = nullptr) {
    // Read afresh on each call, so a second run sees what the first one saved.
    const QJsonObject config = packageconfig::Read();
    Login dialog(nullptr, packageconfig::ReadFlag(config, packageconfig::kLoginBank),
                 packageconfig::ReadFlag(config, packageconfig::kLoginEBank));
    keytooltest::DialogRun run(&dialog);
    // The out values are taken before any key is sent: they show how the dialog opened, not what
    // was chosen.
    if (bank) *bank = dialog.findChild<QCheckBox*>("bank_check")->isChecked();
    if (ebank) *ebank = dialog.findChild<QCheckBox*>("ebank_check")->isChecked();
    // Space toggles, so naming a box that opened checked clears it.
    for (const char* name : tick) QTest::keyClick(dialog.findChild<QCheckBox*>(name), Qt::Key_Space);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_OK"), Qt::LeftButton);
    run.Wait();
    // -1 stands for a dialog that has not finished; it equals neither Accepted (1) nor Rejected
    // (0).
    return run.result().value_or(-1);
  }

  // Runs SignTime, moves the choice down `steps` items and presses OK.
  static int RunSignTime(int steps, QString* opened = nullptr) {
    QString serial = "TUVK0001";
    SignTime dialog(nullptr, serial);
    keytooltest::DialogRun run(&dialog);
    auto* combo = dialog.findChild<QComboBox*>("comboBox");
    if (opened) *opened = combo->currentText();
    // Steps count from the item the dialog opened on: from 15, one step gives 30.
    for (int i = 0; i < steps; ++i) QTest::keyClick(combo, Qt::Key_Down);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_OK"), Qt::LeftButton);
    run.Wait();
    return run.result().value_or(-1);
  }
};

// SignTime has no flags to carry over here, so both are saved as null, not false.
TEST_F(SettingsDialogs, SignTimeOnNoFileWritesNullFlags) {
  EXPECT_EQ(RunSignTime(1), QDialog::Accepted);
  EXPECT_EQ(Compact(user_), R"({"Loginbank":null,"Loginebank":null,"Time":30})");
}

TEST_F(SettingsDialogs, SignTimeOpensOn15AndShowsTheSerial) {
  QString opened;
  // No step is taken, yet OK still saves the 15 on show.
  EXPECT_EQ(RunSignTime(0, &opened), QDialog::Accepted);
  EXPECT_EQ(opened, "15");
  EXPECT_EQ(Compact(user_), R"({"Loginbank":null,"Loginebank":null,"Time":15})");

  QString serial = "TUVK0001";
  SignTime dialog(nullptr, serial);
  EXPECT_EQ(dialog.windowTitle(), "签名超时");
  EXPECT_EQ(dialog.findChild<QLabel*>("SN_Label")->text(), "TUVK0001");
  QStringList items;
  auto* combo = dialog.findChild<QComboBox*>("comboBox");
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_EQ(items, (QStringList{"15", "30", "60", "90", "120"}));
}

TEST_F(SettingsDialogs, LoginOnAFileWithoutTimeWritesTimeNullAndKeepsOtherKeys) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config_ + "/tuvk-marovia-native")));
  testsupport::WriteAll(user_, R"({"Other": [1, "二"]})");
  EXPECT_EQ(RunLogin({"bank_check"}), QDialog::Accepted);
  EXPECT_EQ(Compact(user_),
            R"({"Loginbank":true,"Loginebank":false,"Other":[1,"二"],"Time":null})");

  // SignTime then keeps the flags and the further key.
  EXPECT_EQ(RunSignTime(4), QDialog::Accepted);
  EXPECT_EQ(Compact(user_),
            R"({"Loginbank":true,"Loginebank":false,"Other":[1,"二"],"Time":120})");

  // Login opens on what the file holds and keeps "Time".
  bool bank = false, ebank = true;
  // Both boxes are toggled: bank goes from true to false, ebank from false to true. The out values
  // start out opposite to what is expected, so a dialog opening wrongly cannot pass by chance.
  EXPECT_EQ(RunLogin({"bank_check", "ebank_check"}, &bank, &ebank), QDialog::Accepted);
  EXPECT_TRUE(bank);
  EXPECT_FALSE(ebank);
  EXPECT_EQ(Compact(user_),
            R"({"Loginbank":false,"Loginebank":true,"Other":[1,"二"],"Time":120})");
}

TEST_F(SettingsDialogs, TextThatIsNotJsonOpensUncheckedAndIsReplaced) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config_ + "/tuvk-marovia-native")));
  testsupport::WriteAll(user_, "Loginbank = true\n");
  bool bank = true, ebank = true;
  // No box is ticked, so the saved false flags come from the dialog's own opening state.
  EXPECT_EQ(RunLogin({}, &bank, &ebank), QDialog::Accepted);
  EXPECT_FALSE(bank);
  EXPECT_FALSE(ebank);
  EXPECT_EQ(Compact(user_), R"({"Loginbank":false,"Loginebank":false,"Time":null})");
}

TEST_F(SettingsDialogs, MachineDefaultOpensTheDialogAndTheUsersFileTakesTheChoice) {
  const std::string machine = R"({"Loginbank": true, "Time": 60})";
  testsupport::WriteAll(kMachine, machine);
  bool bank = false, ebank = true;
  EXPECT_EQ(RunLogin({"ebank_check"}, &bank, &ebank), QDialog::Accepted);
  EXPECT_TRUE(bank);
  EXPECT_FALSE(ebank);
  // Time 60 comes from the machine's file: the first save copies the default's other settings into
  // the user's file along with the choice.
  EXPECT_EQ(Compact(user_), R"({"Loginbank":true,"Loginebank":true,"Time":60})");
  EXPECT_EQ(testsupport::ReadAll(kMachine), machine);
}

// A write that fails shows why in a message over the dialog, which stays
// open with the choice: nothing is reported as saved.
TEST_F(SettingsDialogs, UnwritableFolderShowsTheErrorAndKeepsTheDialogOpen) {
  const std::string folder = config_ + "/tuvk-marovia-native";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  const std::string before = "{\"Time\": 60, \"Loginbank\": true}";
  testsupport::WriteAll(user_, before);
  // Mounted only after the file is written. Permission bits would not stop root, which these tests
  // need to be; a read-only mount does.
  testsupport::ScopedMount readOnly(folder, folder, true);
  ASSERT_TRUE(readOnly.ok());

  const auto refused = [&](QDialog& dialog, const char* title) {
    keytooltest::DialogRun run(&dialog);
    {
      // Must exist before the click, because the message box opens while the click is still being
      // handled.
      keytooltest::BoxAnswerer answerer;
      QTest::mouseClick(dialog.findChild<QPushButton*>("btn_OK"), Qt::LeftButton);
      ASSERT_EQ(answerer.boxes().size(), 1u);
      const keytooltest::Box& box = answerer.boxes().front();
      EXPECT_EQ(box.title, QString::fromUtf8(title));
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      // Only the fixed text and the file's path are pinned; the reason after the colon is left
      // open.
      EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(kSettingsNotSavedText) + "\n" +
                                      QString::fromStdString(user_) + ": "))
          << box.text.toStdString();
    }
    EXPECT_FALSE(run.result().has_value());
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_Cancel"), Qt::LeftButton);
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(*run.result(), QDialog::Rejected);
  };
  {
    Login dialog(nullptr, true, false);
    refused(dialog, "快捷登录");
  }
  {
    QString serial = "TUVK0001";
    SignTime dialog(nullptr, serial);
    refused(dialog, "签名超时");
  }
  // The original text is not in the indented layout Compact expects, so even a rewrite with equal
  // values would show.
  EXPECT_EQ(testsupport::ReadAll(user_), before);
}

TEST_F(SettingsDialogs, CancelWritesNothing) {
  {
    Login dialog(nullptr, true, false);
    keytooltest::DialogRun run(&dialog);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_Cancel"), Qt::LeftButton);
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(*run.result(), QDialog::Rejected);
  }
  {
    QString serial;
    SignTime dialog(nullptr, serial);
    keytooltest::DialogRun run(&dialog);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_Cancel"), Qt::LeftButton);
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(*run.result(), QDialog::Rejected);
  }
  // Neither dialog may create a file on Cancel, even though Login was opened with a flag that is
  // saved nowhere.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(user_)));
  EXPECT_FALSE(QFile::exists(kMachine));
}

TEST_F(SettingsDialogs, LoginShowsTheBankAddresses) {
  Login dialog(nullptr, true, false);
  EXPECT_EQ(dialog.windowTitle(), "快捷登录");
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("bank_check")->isChecked());
  EXPECT_FALSE(dialog.findChild<QCheckBox*>("ebank_check")->isChecked());
  const QString site = dialog.findChild<QLabel*>("label")->text();
  const QString ebank = dialog.findChild<QLabel*>("label_2")->text();
  EXPECT_TRUE(site.startsWith("https://")) << site.toStdString();
  EXPECT_TRUE(ebank.startsWith("https://")) << ebank.toStdString();
  EXPECT_TRUE(ebank.contains(":5099/")) << ebank.toStdString();
  EXPECT_TRUE(ebank.endsWith("/#/login")) << ebank.toStdString();
}

}  // namespace
