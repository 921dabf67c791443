// The language file picks the translation of the windows' form texts: a
// code other than the window's "zh_CN" loads lang/<code>.qm beside the
// program, and at most one translation is installed at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <QLabel>
#include <QPushButton>

#include "GetUserPin.h"
#include "TestSupport.h"
#include "XmlShow.h"

namespace {

const char kFolder[] = "/usr/local/tuvk/olda";
const char kFile[] = "/usr/local/tuvk/olda/ZQLanguageConf";

TEST(LanguageTest, TheLanguageFilePicksTheTranslation) {
  std::error_code made;
  std::filesystem::create_directories(kFolder, made);
  ASSERT_FALSE(made) << made.message();
  struct Step {
    const char* name;
    const char* contents;  // nullptr: no language file
    const char* code;
    const char* ok;
    const char* cancel;
  };
  const Step steps[] = {
      {"no language file", nullptr, "zh_CN", "确定", "取消"},
      {"zh_CN loads nothing", "zh_CN", "zh_CN", "确定", "取消"},
      {"en_US", "en_US\n", "en_US", "OK", "Cancel"},
      {"a code without a translation file drops the one installed", "fr\n", "fr\n", "确定", "取消"},
      {"only the first five bytes, up to a zero byte", "en_US_TW", "en_US", "OK", "Cancel"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    unlink(kFile);
    if (s.contents != nullptr) testsupport::WriteAll(kFile, std::string(s.contents));
    GetUserPin window;
    EXPECT_EQ(window.languageCode().toStdString(), s.code);
    EXPECT_EQ(window.findChild<QPushButton*>("pushButton")->text().toStdString(), s.ok);
    EXPECT_EQ(window.findChild<QPushButton*>("pushButton_2")->text().toStdString(), s.cancel);
  }
  testsupport::WriteAll(kFile, std::string("ab\0cd", 5));
  EXPECT_EQ(GetUserPin().languageCode().toStdString(), "ab");
}

// The countdown is the one text of the confirmation window that goes
// through the translation.
TEST(LanguageTest, TheCountdownIsTranslated) {
  std::error_code made;
  std::filesystem::create_directories(kFolder, made);
  ASSERT_FALSE(made) << made.message();
  for (const auto& [contents, label] : {std::pair<const char*, const char*>{"zh_CN", "剩余时间：0秒"},
                                        std::pair<const char*, const char*>{"en_US", "Time left: 0 s"}}) {
    SCOPED_TRACE(contents);
    testsupport::WriteAll(kFile, std::string(contents));
    XmlShow window;
    window.updateCountdown();
    EXPECT_EQ(window.findChild<QLabel*>("label")->text().toStdString(), label);
  }
  unlink(kFile);
}

}  // namespace
