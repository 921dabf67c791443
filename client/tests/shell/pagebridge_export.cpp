// The page's log export through the handler, against a double of the
// browser's receiver on the test's session bus; unzip(1) lists and prints
// the archives, base64(1) is the peer of the archive text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "BusMonitor.h"
#include "CefV8HandlerEx.h"
#include "ClientDefine.h"
#include "HandlerCall.h"
#include "ReceiverDouble.h"
#include "TestSupport.h"
#include "Utility.h"
#include "ZipFiles.h"

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

std::string RunOk(const std::vector<std::string>& argv) {
  std::string strOut;
  EXPECT_EQ(testsupport::RunProgram(argv, "", &strOut), 0) << strOut;
  return strOut;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pDir = std::make_unique<testsupport::ScratchDir>("exportlog");
    m_strFolder = m_pDir->path();
    WriteAll(m_strFolder + "/" + CUtility::GetBankListName(), "bank list bytes");
    WriteAll(m_strFolder + "/debug.log", "debug switch\n");
    mkdir((m_strFolder + "/log").c_str(), 0755);
    WriteAll(m_strFolder + "/log/log_20261214.log", "browser flow line\n");
  }
  std::unique_ptr<testsupport::ScratchDir> m_pDir;
  std::string m_strFolder;
};

TEST_F(ExportTest, TypeOneGivesTheRenderersArchiveWithItsLatestLines) {
  CefV8HandlerEx handler(m_strFolder);
  ReceiverDouble receiver(m_strFolder);
  receiver.OnExport([](const std::string& strType) { return strType == "1" ? std::string("1") : std::string("-1"); });
  const std::string strAnswer = Call(handler, "vomu_cef_exportlog_ex", Texts({"1"}));
  ASSERT_EQ(strAnswer.compare(0, 2, "s:"), 0);
  ASSERT_GT(strAnswer.size(), 10u) << strAnswer;
  const std::string strArchive = m_strFolder + "/archive.zip";
  WriteAll(strArchive + ".b64", strAnswer.substr(2));
  RunOk({"sh", "-c", "base64 -d < \"$1.b64\" > \"$1\"", "sh", strArchive});

  const std::string strList = RunOk({"unzip", "-Z1", strArchive});
  for (const std::string& strName : {CUtility::GetBankListName(), std::string("debug.log"), std::string("log/"),
                                     std::string("log/log_20261214.log")})
    EXPECT_NE(strList.find(strName + "\n"), std::string::npos) << strName << " missing from\n" << strList;
  EXPECT_NE(strList.find("log/logV8_"), std::string::npos) << strList;
  // The renderer's flow log was flushed before the archive was made: the
  // export's own type line is in it.
  const std::string strRendererLog = RunOk({"sh", "-c", "unzip -p \"$1\" 'log/logV8_*'", "sh", strArchive});
  EXPECT_NE(strRendererLog.find("导出类型：1"), std::string::npos) << strRendererLog;
  // The renderer's archive stays in the program folder.
  EXPECT_EQ(ReadAll(m_strFolder + "/" BANK_CODE "_LOG.zip"), ReadAll(strArchive));
}

TEST_F(ExportTest, OtherTypesGiveTheBrowsersReply) {
  CefV8HandlerEx handler(m_strFolder);
  ReceiverDouble receiver(m_strFolder);
  const std::string strChosen = m_strFolder + "/saved/日志.zip";
  receiver.OnExport([&](const std::string& strType) {
    if (strType != "0") return std::string("-1");
    mkdir((m_strFolder + "/saved").c_str(), 0755);
    return Zip(strChosen.c_str(), {m_strFolder + "/debug.log"}, {m_strFolder + "/log"}, nullptr) == 0 ? strChosen
                                                                                                      : "-1";
  });
  EXPECT_EQ(Call(handler, "vomu_cef_exportlog_ex", Texts({"0"})), "s:" + strChosen);
  EXPECT_NE(RunOk({"unzip", "-Z1", strChosen}).find("debug.log"), std::string::npos);
  EXPECT_EQ(Call(handler, "vomu_cef_exportlog_ex", Texts({"2"})), "s:-1");
  // A number is not a text: the empty type, which the browser refuses.
  EXPECT_EQ(Call(handler, "vomu_cef_exportlog_ex", {CefV8Argument::Other()}), "s:-1");
  EXPECT_EQ(Call(handler, "vomu_cef_exportlog_ex", {}), "u");
  EXPECT_EQ(Call(handler, "vomu_cef_exportlog_ex", Texts({"1", "2"})), "u");
  EXPECT_EQ(handler.ExporLog(2), "-2");
}

TEST_F(ExportTest, ExportLogAsksTheBrowser) {
  CefV8HandlerEx handler(m_strFolder);
  BusMonitor monitor(m_strFolder + "/monitor.txt");
  EXPECT_EQ(Call(handler, "vomu_cef_exportlog", {}), "u");
  EXPECT_EQ(monitor.Stop(), std::vector<std::string>{"vomu_cef_exportlog||"});
}

TEST_F(ExportTest, ArchiveNotWrittenGivesZero) {
  CefV8HandlerEx handler(m_strFolder);
  // A folder in the archive's place: nothing can be written there.
  ASSERT_EQ(mkdir((m_strFolder + "/" BANK_CODE "_LOG.zip").c_str(), 0755), 0);
  EXPECT_EQ(handler.ExporLog(1), "0");
}

// The 2 MiB limit where the archive is read, with fixture archives.
TEST_F(ExportTest, ArchiveTextUpToTwoMebibytes) {
  std::string strBytes(2097153, '\0');
  for (size_t i = 0; i < strBytes.size(); ++i) strBytes[i] = static_cast<char>(i * 7 + (i >> 11));
  const std::string strLimit = m_strFolder + "/limit.zip";
  const std::string strOver = m_strFolder + "/over.zip";
  WriteAll(strLimit, strBytes.substr(0, 2097152));
  WriteAll(strOver, strBytes);
  WriteAll(m_strFolder + "/empty.zip", "");
  EXPECT_TRUE(LogArchiveText(strLimit) == RunOk({"base64", "-w0", strLimit}));
  EXPECT_EQ(LogArchiveText(strOver), "-1");
  EXPECT_EQ(LogArchiveText(m_strFolder + "/empty.zip"), "0");
  EXPECT_EQ(LogArchiveText(m_strFolder + "/missing.zip"), "0");
}

}  // namespace
