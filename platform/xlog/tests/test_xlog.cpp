// The flow-log writer: folder creation, one file per prefix and day, line
// layout, nothing written outside init and close, private modes, and a
// file lock held elsewhere that never stops the writer for long.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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
  // Private whatever the umask lets through: the log is the user's. The
  // umask lets everything through from before the folders are made until the
  // file is written.
  const mode_t nMask = umask(0);
  const bool bInit = xlog_init(logDir.c_str(), "logV8", true, "");
  xlog_writelog("    INFO    ", "a.cpp", "Run", 12, "hello");
  xlog_flush_sync();
  xlog_close();
  umask(nMask);
  ASSERT_TRUE(bInit);
  struct stat st;
  ASSERT_EQ(stat(logDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir.path() + "/prog").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((logDir + "/logV8_" + Today() + ".log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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

// Someone else's descriptor of the log file holds its lock and keeps it:
// the first line waits for it no longer than the bound (2 s) and is then
// written without it, later lines of that file do not wait again, and every
// line is in the file whole. The writes run in a child with a time limit,
// so a writer that waits without end fails here instead of hanging.
TEST(Xlog, ALockHeldElsewhereDelaysTheWriterByTheBoundAtMost) {
  ScratchDir dir;
  const std::string logDir = dir.path() + "/log";
  const std::string file = logDir + "/log_" + Today() + ".log";
  ASSERT_TRUE(xlog_init(logDir.c_str(), "log", true, ""));
  xlog_writelog("T", "f", "g", 1, "before the lock");
  const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  const std::string longLine(70000, 'x');
  const int result = testsupport::RunInChild(
      [&] {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        xlog_writelog("T", "f", "g", 2, "while held");
        const auto t1 = Clock::now();
        xlog_writelog("T", "f", "g", 3, longLine.c_str());
        xlog_writelog("T", "f", "g", 4, "still held");
        const auto t2 = Clock::now();
        xlog_close();
        if (t1 - t0 >= std::chrono::milliseconds(3000)) return 1;  // past the bound
        if (t2 - t1 >= std::chrono::milliseconds(1000)) return 2;  // waited again
        return 0;
      },
      10);
  EXPECT_EQ(result, 0) << "1: the first line waited past the bound; 2: later lines waited again; "
                          "-1: the writer never came back";
  flock(holder, LOCK_UN);
  close(holder);

  // The lock is free again: lines go on as before.
  xlog_writelog("T", "f", "g", 5, "after the lock");
  xlog_close();
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 5u);
  const char* expected[] = {"[1] before the lock", "[2] while held", nullptr, "[4] still held",
                            "[5] after the lock"};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] == nullptr) {
      EXPECT_NE(lines[i].find("[3] " + longLine), std::string::npos) << "the long line is not whole";
      continue;
    }
    const std::string end = expected[i];
    ASSERT_GE(lines[i].size(), end.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - end.size()), end) << lines[i];
  }
}

}  // namespace
