// The settings file against python3's json module: its form, merged writes,
// typed look-ups, and atomic replacement under a polling reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "PackageConfig.h"
#include "TestSupport.h"

namespace {

class PackageConfigTest : public ::testing::Test {
protected:
  void SetUp() override { packageconfig::SetPathForTest(QString::fromStdString(path_)); }
  void TearDown() override { packageconfig::SetPathForTest(QString()); }

  // The file read by python3: compact canonical form; the file must also be
  // byte for byte python's own indented form with sorted keys.
  std::string Checked() {
    std::string compact, indented;
    EXPECT_TRUE(testsupport::PythonJson(path_, &compact, &indented)) << testsupport::ReadAll(path_);
    EXPECT_EQ(testsupport::ReadAll(path_), indented);
    return compact;
  }

  testsupport::ScratchDir dir_{"tuvk-config"};
  std::string path_ = dir_.file("config");
};

TEST_F(PackageConfigTest, FixedPathIsTheInstalledOne) {
  packageconfig::SetPathForTest(QString());
  EXPECT_EQ(packageconfig::Path(), "/opt/apps/tuvk-marovia-native/config");
  EXPECT_STREQ(packageconfig::kPath, "/opt/apps/tuvk-marovia-native/config");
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
  packageconfig::SetPathForTest(QString::fromStdString(dir_.path()));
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
  EXPECT_EQ(QDir(QString::fromStdString(dir_.path())).entryList(QDir::AllEntries | QDir::Hidden |
                                                                QDir::NoDotAndDotDot),
            QStringList{"config"});
  EXPECT_EQ(Checked(), R"({"Time":60})");
}

TEST_F(PackageConfigTest, WriteIntoAMissingFolderFailsAndCreatesNothing) {
  packageconfig::SetPathForTest(QString::fromStdString(dir_.file("missing-folder/config")));
  EXPECT_FALSE(packageconfig::Merge({{"Time", 60}}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.file("missing-folder"))));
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

}  // namespace
