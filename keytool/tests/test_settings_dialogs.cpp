// Login and SignTime against the settings file, read back by python3's json
// module. The installed folder is an empty tmpfs in the test's own mount
// namespace.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "DialogTestRig.h"
#include "Login.h"
#include "PackageConfig.h"
#include "SignTime.h"
#include "TestSupport.h"

namespace {

const char kFolder[] = "/opt/apps/tuvk-marovia-native";
const char kInstalled[] = "/opt/apps/tuvk-marovia-native/config";

class SettingsDialogs : public ::testing::Test {
protected:
  void SetUp() override {
    QDir().mkpath(kFolder);
    folder_.emplace(kFolder);
    ASSERT_TRUE(folder_->ok()) << "needs root for a private mount namespace";
    ASSERT_TRUE(keytooltest::StartApp());
  }
  void TearDown() override { packageconfig::SetPathForTest(QString()); }

  std::optional<testsupport::ScopedMount> folder_;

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
    const QJsonObject config = packageconfig::Read();
    Login dialog(nullptr, packageconfig::ReadFlag(config, packageconfig::kLoginBank),
                 packageconfig::ReadFlag(config, packageconfig::kLoginEBank));
    keytooltest::DialogRun run(&dialog);
    if (bank) *bank = dialog.findChild<QCheckBox*>("bank_check")->isChecked();
    if (ebank) *ebank = dialog.findChild<QCheckBox*>("ebank_check")->isChecked();
    for (const char* name : tick) QTest::keyClick(dialog.findChild<QCheckBox*>(name), Qt::Key_Space);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_OK"), Qt::LeftButton);
    run.Wait();
    return run.result().value_or(-1);
  }

  // Runs SignTime, moves the choice down `steps` items and presses OK.
  static int RunSignTime(int steps, QString* opened = nullptr) {
    QString serial = "TUVK0001";
    SignTime dialog(nullptr, serial);
    keytooltest::DialogRun run(&dialog);
    auto* combo = dialog.findChild<QComboBox*>("comboBox");
    if (opened) *opened = combo->currentText();
    for (int i = 0; i < steps; ++i) QTest::keyClick(combo, Qt::Key_Down);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btn_OK"), Qt::LeftButton);
    run.Wait();
    return run.result().value_or(-1);
  }
};

TEST_F(SettingsDialogs, SignTimeOnNoFileWritesNullFlags) {
  EXPECT_EQ(RunSignTime(1), QDialog::Accepted);
  EXPECT_EQ(Compact(kInstalled), R"({"Loginbank":null,"Loginebank":null,"Time":30})");
}

TEST_F(SettingsDialogs, SignTimeOpensOn15AndShowsTheSerial) {
  QString opened;
  EXPECT_EQ(RunSignTime(0, &opened), QDialog::Accepted);
  EXPECT_EQ(opened, "15");
  EXPECT_EQ(Compact(kInstalled), R"({"Loginbank":null,"Loginebank":null,"Time":15})");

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
  testsupport::WriteAll(kInstalled, R"({"Other": [1, "二"]})");
  EXPECT_EQ(RunLogin({"bank_check"}), QDialog::Accepted);
  EXPECT_EQ(Compact(kInstalled),
            R"({"Loginbank":true,"Loginebank":false,"Other":[1,"二"],"Time":null})");

  // SignTime then keeps the flags and the further key.
  EXPECT_EQ(RunSignTime(4), QDialog::Accepted);
  EXPECT_EQ(Compact(kInstalled),
            R"({"Loginbank":true,"Loginebank":false,"Other":[1,"二"],"Time":120})");

  // Login opens on what the file holds and keeps "Time".
  bool bank = false, ebank = true;
  EXPECT_EQ(RunLogin({"bank_check", "ebank_check"}, &bank, &ebank), QDialog::Accepted);
  EXPECT_TRUE(bank);
  EXPECT_FALSE(ebank);
  EXPECT_EQ(Compact(kInstalled),
            R"({"Loginbank":false,"Loginebank":true,"Other":[1,"二"],"Time":120})");
}

TEST_F(SettingsDialogs, TextThatIsNotJsonOpensUncheckedAndIsReplaced) {
  testsupport::WriteAll(kInstalled, "Loginbank = true\n");
  bool bank = true, ebank = true;
  EXPECT_EQ(RunLogin({}, &bank, &ebank), QDialog::Accepted);
  EXPECT_FALSE(bank);
  EXPECT_FALSE(ebank);
  EXPECT_EQ(Compact(kInstalled), R"({"Loginbank":false,"Loginebank":false,"Time":null})");
}

TEST_F(SettingsDialogs, UnwritableFolderAcceptsAndLeavesTheFile) {
  testsupport::ScratchDir dir("tuvk-readonly");
  const std::string path = dir.file("config");
  const std::string before = "{\"Time\": 60, \"Loginbank\": true}";
  testsupport::WriteAll(path, before);
  testsupport::ScopedMount readOnly(dir.path(), dir.path(), true);
  ASSERT_TRUE(readOnly.ok());
  packageconfig::SetPathForTest(QString::fromStdString(path));
  EXPECT_EQ(RunLogin({"ebank_check"}), QDialog::Accepted);
  EXPECT_EQ(RunSignTime(2), QDialog::Accepted);
  EXPECT_EQ(testsupport::ReadAll(path), before);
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
  EXPECT_FALSE(QFile::exists(kInstalled));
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
