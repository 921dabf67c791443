// The settings file against python3's json module: its form, merged writes,
// typed look-ups, atomic replacement under a polling reader, and the user's
// own file over the machine's default (as an ordinary user too).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "PackageConfig.h"
#include "TestSupport.h"

namespace {

class PackageConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(config_ + "/tuvk-marovia-native")));
    packageconfig::SetMachinePathForTest(QString::fromStdString(machine_));
  }
  void TearDown() override { packageconfig::SetMachinePathForTest(QString()); }

  // The file read by python3: compact canonical form; the file must also be
  // byte for byte python's own indented form with sorted keys.
  std::string Checked(const std::string& path) {
    std::string compact, indented;
    EXPECT_TRUE(testsupport::PythonJson(path, &compact, &indented)) << testsupport::ReadAll(path);
    EXPECT_EQ(testsupport::ReadAll(path), indented);
    return compact;
  }
  std::string Checked() { return Checked(path_); }

  testsupport::ScratchDir dir_{"tuvk-config"};
  std::string config_ = dir_.file("xdg");
  testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
  // The user's file and the machine's default.
  std::string path_ = config_ + "/tuvk-marovia-native/config";
  std::string machine_ = dir_.file("machine-config");
};

TEST_F(PackageConfigTest, MachineDefaultIsTheInstalledFile) {
  packageconfig::SetMachinePathForTest(QString());
  EXPECT_EQ(packageconfig::MachinePath(), "/opt/apps/tuvk-marovia-native/config");
  EXPECT_STREQ(packageconfig::kMachinePath, "/opt/apps/tuvk-marovia-native/config");
}

TEST_F(PackageConfigTest, UserFileFollowsTheConfigurationFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/conf", "/h/user", "/x/conf/tuvk-marovia-native/config"},
      {nullptr, "/h/user", "/h/user/.config/tuvk-marovia-native/config"},
      {"", "/h/user", "/h/user/.config/tuvk-marovia-native/config"},
      {"relative/conf", "/h/user", "/h/user/.config/tuvk-marovia-native/config"},
      {nullptr, "relative-home", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + c.home);
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    testsupport::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(packageconfig::UserPath().toStdString(), c.expected);
  }
  // Without HOME the password database tells the home folder.
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  testsupport::ScopedEnv home("HOME", nullptr);
  EXPECT_TRUE(packageconfig::UserPath().endsWith("/.config/tuvk-marovia-native/config"))
      << packageconfig::UserPath().toStdString();
}

TEST_F(PackageConfigTest, UsersFileOverTheMachineDefault) {
  // The machine's default until the user has a file of their own.
  testsupport::WriteAll(machine_, R"({"Loginbank": true, "Time": 90})");
  EXPECT_EQ(packageconfig::Path().toStdString(), machine_);
  EXPECT_EQ(packageconfig::ReadSeconds(packageconfig::Read(), packageconfig::kSignTime), 90);

  // A write starts from what the machine's default holds, lands in the
  // user's file and leaves the default alone.
  ASSERT_TRUE(packageconfig::Merge({{"Time", 30}}, {"Loginbank", "Loginebank"}));
  EXPECT_EQ(Checked(), R"({"Loginbank":true,"Loginebank":null,"Time":30})");
  EXPECT_EQ(testsupport::ReadAll(machine_), R"({"Loginbank": true, "Time": 90})");
  EXPECT_EQ(packageconfig::Path().toStdString(), path_);
  EXPECT_EQ(packageconfig::ReadSeconds(packageconfig::Read(), packageconfig::kSignTime), 30);

  // From now on the user's file decides, even when it says less.
  testsupport::WriteAll(path_, "{}");
  EXPECT_FALSE(packageconfig::ReadFlag(packageconfig::Read(), packageconfig::kLoginBank));
}

TEST_F(PackageConfigTest, MissingFoldersAreMadeOwnerOnly) {
  const std::string fresh = dir_.file("fresh/conf");
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", fresh.c_str());
  ASSERT_TRUE(packageconfig::Merge({{"Time", 60}}));
  EXPECT_EQ(Checked(fresh + "/tuvk-marovia-native/config"), R"({"Time":60})");
  for (const std::string& folder : {dir_.file("fresh"), fresh, fresh + "/tuvk-marovia-native"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(PackageConfigTest, FailedWriteSaysWhyAndChangesNothing) {
  // The configuration folder is a file: neither the folder nor the file can be made.
  const std::string blocker = dir_.file("blocker");
  testsupport::WriteAll(blocker, "not a folder");
  testsupport::WriteAll(machine_, R"({"Time": 90})");
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", blocker.c_str());
  QString error;
  EXPECT_FALSE(packageconfig::Merge({{"Time", 60}}, {}, &error));
  EXPECT_TRUE(error.startsWith(QString::fromStdString(blocker + "/tuvk-marovia-native/config: ")))
      << error.toStdString();
  EXPECT_EQ(testsupport::ReadAll(blocker), "not a folder");
  EXPECT_EQ(testsupport::ReadAll(machine_), R"({"Time": 90})");

  // Without any home folder there is nowhere to write.
  testsupport::ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  testsupport::ScopedEnv home("HOME", "relative");
  EXPECT_FALSE(packageconfig::Merge({{"Time", 60}}, {}, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(PackageConfigTest, NewFileHoldsTheKeysInSortedIndentedForm) {
  ASSERT_TRUE(packageconfig::Merge({{"Time", 30}}, {"Loginebank", "Loginbank"}));
  EXPECT_EQ(Checked(), R"({"Loginbank":null,"Loginebank":null,"Time":30})");
  EXPECT_EQ(testsupport::ReadAll(path_),
            "{\n    \"Loginbank\": null,\n    \"Loginebank\": null,\n    \"Time\": 30\n}\n");
}

TEST_F(PackageConfigTest, MergeKeepsUnknownKeysAndPresentCopiedKeys) {
  testsupport::WriteAll(path_, R"({"Time": 90, "Zone": {"名": [1, "二"]}, "A": true})");
  ASSERT_TRUE(packageconfig::Merge({{"Loginbank", true}, {"Loginebank", false}}, {"Time"}));
  EXPECT_EQ(Checked(),
            R"({"A":true,"Loginbank":true,"Loginebank":false,"Time":90,"Zone":{"名":[1,"二"]}})");

  ASSERT_TRUE(packageconfig::Merge({{"Time", 120}}, {"Loginbank", "Loginebank"}));
  EXPECT_EQ(Checked(),
            R"({"A":true,"Loginbank":true,"Loginebank":false,"Time":120,"Zone":{"名":[1,"二"]}})");
}

TEST_F(PackageConfigTest, UnreadableTextReadsEmptyAndIsReplacedByAnObject) {
  for (const std::string text : {"not json at all", "", "[1, 2]", "{\"Time\": 30", "\"Time\""}) {
    SCOPED_TRACE(text);
    testsupport::WriteAll(path_, text);
    EXPECT_TRUE(packageconfig::Read().isEmpty());
    ASSERT_TRUE(packageconfig::Merge({{"Loginbank", true}, {"Loginebank", true}}, {"Time"}));
    EXPECT_EQ(Checked(), R"({"Loginbank":true,"Loginebank":true,"Time":null})");
  }
}

TEST_F(PackageConfigTest, MissingFileOrFolderReadsEmpty) {
  EXPECT_TRUE(packageconfig::Read().isEmpty());
  packageconfig::SetMachinePathForTest(QString::fromStdString(dir_.path()));
  EXPECT_TRUE(packageconfig::Read().isEmpty());
}

TEST_F(PackageConfigTest, TypedLookupsFallBackToFalseAndZero) {
  struct Case {
    const char* text;
    bool flag;
    int seconds;
  };
  const Case cases[] = {
      {R"({"Loginbank": true, "Time": 60})", true, 60},
      {R"({"Loginbank": false, "Time": 15})", false, 15},
      {R"({"Loginbank": null, "Time": null})", false, 0},
      {R"({})", false, 0},
      {R"({"Loginbank": "true", "Time": "30"})", false, 0},
      {R"({"Loginbank": 1, "Time": true})", false, 0},
      {R"({"Loginbank": [true], "Time": 30.5})", false, 0},
      {R"({"Time": 1e12})", false, 0},
      {R"({"Time": -15})", false, -15},
      {"garbage", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testsupport::WriteAll(path_, c.text);
    const QJsonObject config = packageconfig::Read();
    EXPECT_EQ(packageconfig::ReadFlag(config, packageconfig::kLoginBank), c.flag);
    EXPECT_FALSE(packageconfig::ReadFlag(config, packageconfig::kLoginEBank));
    EXPECT_EQ(packageconfig::ReadSeconds(config, packageconfig::kSignTime), c.seconds);
  }
}

TEST_F(PackageConfigTest, ReplaceTakesANewInodeAndLeavesNoTemporaryFile) {
  testsupport::WriteAll(path_, R"({"Time": 15})");
  struct stat before {}, after {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  ASSERT_TRUE(packageconfig::Merge({{"Time", 60}}));
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(QDir(QString::fromStdString(config_ + "/tuvk-marovia-native"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"config"});
  EXPECT_EQ(Checked(), R"({"Time":60})");
}

TEST_F(PackageConfigTest, PollingReaderNeverSeesAPartialFile) {
  ASSERT_TRUE(packageconfig::Merge({{"Time", 15}}, {"Loginbank", "Loginebank"}));
  std::atomic<bool> done{false};
  std::set<std::string> seen;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(path_, std::ios::binary);
      seen.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
  });
  for (int i = 0; i < 200; ++i) {
    // A longer text every other time, so a torn read could not pass for a whole one.
    packageconfig::Merge({{"Time", i % 2 ? 15 : 120}, {"Pad", QString(i % 2 ? 1 : 400, 'x')}});
  }
  done = true;
  reader.join();
  EXPECT_GE(seen.size(), 1u);
  for (const std::string& text : seen) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_TRUE(document.isObject()) << "read: [" << text << "]";
    EXPECT_TRUE(document.object().contains("Loginbank")) << text;
  }
}

// Ordinary users, as the key tool and the pop-up run on a desktop.
const uid_t kUser = 65534;
const uid_t kSecondUser = 65533;

// Runs `body` in a forked child as `uid` with the home folder `home` and no
// XDG_CONFIG_HOME; its result, -1 on a crash, 126 when the user could not
// be taken.
int AsUser(uid_t uid, const std::string& home, const std::function<int()>& body) {
  return testsupport::RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 126;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return body();
  });
}

std::string OwnedFolder(const testsupport::ScratchDir& dir, const char* name, uid_t uid) {
  const std::string folder = dir.file(name);
  if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), uid, uid) != 0) return {};
  return folder;
}

TEST_F(PackageConfigTest, OrdinaryUsersSaveTheirOwnTimeOutThatTheirPopupReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run children as other users";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::MoveInWhole(machine_, std::string(R"({"Loginbank": true, "Time": 90})"), 0644));
  const std::string home = OwnedFolder(dir_, "home", kUser);
  const std::string second = OwnedFolder(dir_, "second", kSecondUser);
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(second.empty());
  const auto seconds = [] { return packageconfig::ReadSeconds(packageconfig::Read(), packageconfig::kSignTime); };

  // The key tool's signature time-out dialog saves 30 s ...
  EXPECT_EQ(AsUser(kUser, home,
                   [] {
                     return packageconfig::Merge({{packageconfig::kSignTime, 30}},
                                                 {packageconfig::kLoginBank, packageconfig::kLoginEBank})
                                ? 0
                                : 1;
                   }),
            0);
  // ... into the user's own file ...
  const std::string file = home + "/.config/tuvk-marovia-native/config";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kUser);
  EXPECT_EQ(Checked(file), R"({"Loginbank":true,"Loginebank":null,"Time":30})");
  // ... which that user's pop-up counts down from.
  EXPECT_EQ(AsUser(kUser, home, seconds), 30);

  // The machine's default is untouched, and another user still reads it.
  EXPECT_EQ(testsupport::ReadAll(machine_), R"({"Loginbank": true, "Time": 90})");
  EXPECT_EQ(AsUser(kSecondUser, second, seconds), 90);
}

TEST_F(PackageConfigTest, OrdinaryUserCannotWriteIntoAFolderNotTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run children as other users";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // A home folder of root's that the user may read but not write.
  const std::string home = dir_.file("roots");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  EXPECT_EQ(AsUser(kUser, home,
                   [] {
                     QString error;
                     if (packageconfig::Merge({{packageconfig::kSignTime, 60}}, {}, &error)) return 1;
                     return error.contains("Permission denied") ? 0 : 2;
                   }),
            0);
  EXPECT_EQ(testsupport::ReadFolder(home), "");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home + "/.config")));
}

}  // namespace
