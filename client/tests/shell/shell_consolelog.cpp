// The console log: blocks from pages in two web processes (the real
// extension), every block whole under a burst from both, and a log folder
// that cannot be made writes nothing while the pages go on.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BrowserRig.h"
#include "ConsoleLog.h"
#include "SimpleHandler.h"
#include "TestSupport.h"

namespace {

// Today's file name, from the date program.
std::string TodaysFile(const std::string& strFolder) {
  std::string strDate;
  testsupport::RunProgram({"date", "+%Y%m%d"}, "", &strDate, 10);
  while (!strDate.empty() && strDate.back() == '\n') strDate.pop_back();
  return strFolder + "/console_" + strDate + ".log";
}

// The fields hold the captured text as it stands, the line number included, so the tests compare
// that with strings such as "42".
struct Block {
  std::string level, message, source, line;
};

// The file's blocks; a text that is not a sequence of whole blocks gives
// a block with the level "BROKEN".
std::vector<Block> Blocks(const std::string& strText) {
  // Message and source each end at their newline, and the closing "---" line is part of the
  // pattern, so a block only half written does not match. The time is checked for its shape but
  // not kept.
  static const std::regex block(
      R"(\[\d\d:\d\d:\d\d\.\d\d\d\] Level: (\w+)\nMessage: ([^\n]*)\nSource: ([^\n]*)\nLine: (\d+)\n---\n)");
  std::vector<Block> blocks;
  auto it = strText.cbegin();
  std::smatch m;
  while (it != strText.cend()) {
    // match_continuous ties each match to the current position. Without it the search would skip
    // torn text and find the next whole block, and the damage would go unnoticed.
    if (!std::regex_search(it, strText.cend(), m, block, std::regex_constants::match_continuous)) {
      // The broken rest counts as one block and ends the parse: two whole blocks and a torn one
      // give three entries. The cut at 200 characters keeps a failure message readable.
      blocks.push_back({"BROKEN", std::string(it, strText.cend()).substr(0, 200), "", ""});
      break;
    }
    blocks.push_back({m[1], m[2], m[3], m[4]});
    it = m[0].second;
  }
  return blocks;
}

class ConsoleLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_pRig = new BrowserRig(); }
  static void TearDownTestSuite() { delete s_pRig; }
  void SetUp() override {
    ASSERT_TRUE(s_pRig->ok());
    std::string strIgnored;
    // The rig's folder outlives a single test, so the log path is cleared before each one. rm -rf
    // also removes the plain file that one test puts there.
    testsupport::RunProgram({"rm", "-rf", LogFolder()}, "", &strIgnored, 10);
  }
  void TearDown() override { s_pRig->CloseWindows(); }
  static std::string LogFolder() { return s_pRig->Folder() + "/log"; }

  static BrowserRig* s_pRig;
};

BrowserRig* ConsoleLogTest::s_pRig = nullptr;

TEST_F(ConsoleLogTest, BlockNamesTheLevel) {
  const struct {
    int level;
    const char* name;
  } cases[] = {{0, "UNKNOWN"}, {1, "DEBUG"}, {2, "INFO"}, {3, "WARNING"}, {4, "ERROR"}, {5, "UNKNOWN"}};
  // Levels 0 and 5 lie just outside the named range 1 to 4. The first call also has to create the
  // folder, which SetUp removed.
  for (const auto& c : cases)
    ASSERT_TRUE(AppendConsoleLog(LogFolder(), c.level, "message é", "file:///page.html", 42));
  struct stat st;
  ASSERT_EQ(stat(LogFolder().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(TodaysFile(LogFolder()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::vector<Block> blocks = Blocks(testsupport::ReadAll(TodaysFile(LogFolder())));
  ASSERT_EQ(blocks.size(), 6u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].level, cases[i].name);
    EXPECT_EQ(blocks[i].message, "message é");
    EXPECT_EQ(blocks[i].source, "file:///page.html");
    EXPECT_EQ(blocks[i].line, "42");
  }
}

TEST_F(ConsoleLogTest, PagesInTwoProcessesLogEveryLevel) {
  SimpleHandler handler(true);
  const std::string strScript =
      "<script>\n"
      "function run(tag) {\n"
      "  console.debug('debug ' + tag);\n"
      "  console.log('log ' + tag);\n"
      "  console.info('info ' + tag);\n"
      "  console.warn('warn ' + tag);\n"
      "  console.error('error ' + tag);\n"
      "  return 'done';\n"
      "}\n"
      "</script><body></body>";
  const std::string strPageA = s_pRig->Page("console_a.html", strScript);
  const std::string strPageB = s_pRig->Page("console_b.html", strScript);
  WebKitWebView* pA = s_pRig->OpenMain(handler, strPageA);
  WebKitWebView* pB = s_pRig->OpenMain(handler, strPageB);
  // run('A') has returned before run('B') starts; the checks below rely on this order, with A's
  // five blocks first.
  ASSERT_EQ(BrowserRig::Eval(pA, "run('A')"), "done");
  ASSERT_EQ(BrowserRig::Eval(pB, "run('B')"), "done");
  const std::string strFile = TodaysFile(LogFolder());
  // A torn block counts here too, so this only ends the wait. The extra second lets surplus blocks
  // show up before the exact count is checked.
  ASSERT_TRUE(BrowserRig::Spin([&] { return Blocks(testsupport::ReadAll(strFile)).size() >= 10; }, 20));
  BrowserRig::Spin([] { return false; }, 1);

  const std::vector<Block> blocks = Blocks(testsupport::ReadAll(strFile));
  ASSERT_EQ(blocks.size(), 10u);
  const char* levels[] = {"DEBUG", "INFO", "INFO", "WARNING", "ERROR"};
  const char* words[] = {"debug", "log", "info", "warn", "error"};
  for (size_t i = 0; i < blocks.size(); ++i) {
    const bool bFirst = i < 5;
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].level, levels[i % 5]);
    EXPECT_EQ(blocks[i].message, std::string(words[i % 5]) + (bFirst ? " A" : " B"));
    EXPECT_EQ(blocks[i].source, bFirst ? strPageA : strPageB);
    EXPECT_EQ(blocks[i].line, std::to_string(3 + i % 5));
  }
}

TEST_F(ConsoleLogTest, BurstFromTwoProcessesLeavesEveryBlockWhole) {
  SimpleHandler handler(true);
  const int kMessages = 300;
  // Joining 4001 empty elements gives 4000 copies of the tag, so message 17 of page a is "a17" and
  // 4000 times "a".
  const std::string strScript =
      "<script>function burst(tag) { var pad = new Array(4001).join(tag);"
      " for (var i = 0; i < " + std::to_string(kMessages) + "; ++i) console.log(tag + i + pad); }"
      "</script><body></body>";
  WebKitWebView* pA = s_pRig->OpenMain(handler, s_pRig->Page("burst_a.html", strScript));
  WebKitWebView* pB = s_pRig->OpenMain(handler, s_pRig->Page("burst_b.html", strScript));
  // The timer lets Eval return before the burst begins, so both pages can write at the same time
  // instead of one after the other.
  BrowserRig::Eval(pA, "setTimeout(function(){ burst('a'); }, 300); 1");
  BrowserRig::Eval(pB, "setTimeout(function(){ burst('b'); }, 300); 1");
  const std::string strFile = TodaysFile(LogFolder());
  BrowserRig::Spin(
      [&] { return Blocks(testsupport::ReadAll(strFile)).size() >= 2u * kMessages; }, 60);

  const std::vector<Block> blocks = Blocks(testsupport::ReadAll(strFile));
  ASSERT_EQ(blocks.size(), 2u * kMessages);
  std::set<std::string> seen;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.level, "INFO") << b.message;
    const char tag = b.message[0];
    // What remains between the tag and the padding is the index: 4003 characters leave two, "17".
    const std::string strIndex = b.message.substr(1, b.message.size() - 1 - 4000);
    // Text mixed in from the other page would bring its letter into the padding and fail this
    // comparison.
    ASSERT_EQ(b.message, std::string(1, tag) + strIndex + std::string(4000, tag));
    seen.insert(b.message.substr(0, b.message.size() - 4000));
  }
  // The set holds tag and index, so a message logged twice in place of a lost one makes it smaller
  // than 600.
  EXPECT_EQ(seen.size(), 2u * kMessages);
}

TEST_F(ConsoleLogTest, FileInPlaceOfTheFolderWritesNothing) {
  testsupport::WriteAll(LogFolder(), "a file, not a folder\n");
  EXPECT_FALSE(AppendConsoleLog(LogFolder(), 2, "direct", "", 1));
  SimpleHandler handler(true);
  WebKitWebView* pView = s_pRig->OpenMain(
      handler, s_pRig->Page("blocked.html", "<script>function run() { console.error('lost');"
                                            " return 'alive'; }</script><body></body>"));
  // The second call shows that the page still answers after its first message could not be logged.
  EXPECT_EQ(BrowserRig::Eval(pView, "run()"), "alive");
  EXPECT_EQ(BrowserRig::Eval(pView, "run()"), "alive");
  EXPECT_EQ(testsupport::ReadAll(LogFolder()), "a file, not a folder\n");
}

}  // namespace
