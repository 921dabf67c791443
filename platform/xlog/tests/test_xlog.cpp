// The flow-log writer: folder creation, one file per prefix and day, line
// layout, and nothing written outside init and close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "xlog.h"

namespace {

using testsupport::ScratchDir;

std::string Today() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char day[16];
  strftime(day, sizeof day, "%Y%m%d", &local);
  return day;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadAll(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Xlog, CreatesNestedFolderAndNamesFileByPrefixAndDay) {
  ScratchDir dir;
  const std::string logDir = dir.path() + "/prog/log";
  ASSERT_TRUE(xlog_init(logDir.c_str(), "logV8", true, ""));
  struct stat st;
  ASSERT_EQ(stat(logDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(
      st.st_mode & 0777, 0755u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  xlog_writelog("    INFO    ", "a.cpp", "Run", 12, "hello");
  xlog_flush_sync();
  xlog_close();
  const std::vector<std::string> lines = Lines(logDir + "/logV8_" + Today() + ".log");
  ASSERT_EQ(lines.size(), 1u);
  const std::regex layout(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d+:\d+\]\[    INFO    \]\[a\.cpp\]\[Run\]\[12\] hello)");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
}

TEST(Xlog, PrefixesKeepSeparateFilesAndReopenAppends) {
  ScratchDir dir;
  const std::string logDir = dir.path() + "/log";
  ASSERT_TRUE(xlog_init(logDir.c_str(), "log", true, ""));
  xlog_writelog("T", "f", "g", 1, "browser one");
  xlog_close();
  ASSERT_TRUE(xlog_init(logDir.c_str(), "logV8", true, ""));
  xlog_writelog("T", "f", "g", 2, "renderer");
  // A second init replaces the first without losing anything.
  ASSERT_TRUE(xlog_init(logDir.c_str(), "log", true, ""));
  xlog_writelog("T", "f", "g", 3, "browser two");
  xlog_close();

  const std::vector<std::string> browser = Lines(logDir + "/log_" + Today() + ".log");
  const std::vector<std::string> renderer = Lines(logDir + "/logV8_" + Today() + ".log");
  ASSERT_EQ(browser.size(), 2u);
  EXPECT_NE(browser[0].find("browser one"), std::string::npos);
  EXPECT_NE(browser[1].find("browser two"), std::string::npos);
  ASSERT_EQ(renderer.size(), 1u);
  EXPECT_NE(renderer[0].find("renderer"), std::string::npos);
}

TEST(Xlog, NothingIsWrittenBeforeInitOrAfterClose) {
  ScratchDir dir;
  const std::string logDir = dir.path() + "/log";
  xlog_close();
  xlog_writelog("T", "f", "g", 1, "dropped");
  xlog_flush_sync();
  ASSERT_TRUE(xlog_init(logDir.c_str(), "log", true, ""));
  xlog_writelog("T", nullptr, nullptr, 2, nullptr);
  xlog_close();
  xlog_writelog("T", "f", "g", 3, "dropped too");
  const std::vector<std::string> lines = Lines(logDir + "/log_" + Today() + ".log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[T][][][2] "), std::string::npos) << lines[0];
}

TEST(Xlog, UnusableFolderIsReported) {
  ScratchDir dir;
  const std::string file = dir.path() + "/plain";
  testsupport::WriteAll(file, "x");
  EXPECT_FALSE(xlog_init((file + "/log").c_str(), "log", true, ""));
  EXPECT_FALSE(xlog_init("", "log", true, ""));
  xlog_writelog("T", "f", "g", 1, "dropped");
  xlog_close();
}

}  // namespace
