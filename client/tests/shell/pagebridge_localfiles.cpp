// The page's local files through the handler: file contents as Base64
// (base64(1) as the peer), "localinfo.conf" (openssl as the peer for its
// cipher), and the dialog's path through a double of the browser's receiver.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>

#include "BrowserProcess.h"
#include "CefV8HandlerEx.h"
#include "ClientDefine.h"
#include "HandlerCall.h"
#include "ReceiverDouble.h"
#include "TestSupport.h"
#include "Utility.h"
#include "Wait.h"

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

constexpr size_t kTenMiB = 10485760;

class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pDir = std::make_unique<testsupport::ScratchDir>("localfiles");
    m_strFolder = m_pDir->path();
  }
  std::string Conf() const { return m_strFolder + "/localinfo.conf"; }
  std::unique_ptr<testsupport::ScratchDir> m_pDir;
  std::string m_strFolder;
};

std::string Base64Peer(const std::string& strPath) {
  std::string strOut;
  EXPECT_EQ(testsupport::RunProgram({"base64", "-w0", strPath}, "", &strOut), 0);
  return strOut;
}

TEST_F(LocalFilesTest, FileContentAnswers) {
  CefV8HandlerEx handler(m_strFolder);
  WriteAll(m_strFolder + "/empty.bin", "");
  std::string strBig(kTenMiB, '\0');
  for (size_t i = 0; i < strBig.size(); ++i) strBig[i] = static_cast<char>((i * 131) ^ (i >> 9));
  WriteAll(m_strFolder + "/ten.bin", strBig);
  WriteAll(m_strFolder + "/over.bin", strBig + "x");
  WriteAll(m_strFolder + "/relative.txt", "from the program folder");
  ASSERT_EQ(mkfifo((m_strFolder + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> vecArgs;
    std::string strExpected;
  } cases[] = {
      {{m_strFolder + "/empty.bin"}, "s:-1"},
      {{m_strFolder + "/ten.bin"}, "s:" + Base64Peer(m_strFolder + "/ten.bin")},
      {{m_strFolder + "/over.bin"}, "s:-1"},
      {{m_strFolder + "/missing.bin"}, "s:-3"},
      {{"relative.txt"}, "s:" + Base64Peer(m_strFolder + "/relative.txt")},
      {{m_strFolder}, "s:-2"},
      {{m_strFolder + "/fifo"}, "s:-2"},
      {{}, "s:-2"},
      {{"a", "b"}, "s:-2"},
  };
  for (const Case& c : cases) {
    const std::string strGot = Call(handler, "vomu_cef_GetLocalFileContent", Texts(c.vecArgs));
    EXPECT_TRUE(strGot == c.strExpected) << (c.vecArgs.empty() ? "(none)" : c.vecArgs[0]) << " gave "
                                         << strGot.substr(0, 40);
  }
}

// As root every file is readable: the handler runs in a child that has
// dropped to an unprivileged user.
TEST_F(LocalFilesTest, FileTheUserMayNotReadGivesMinusTwo) {
  ASSERT_EQ(chmod(m_strFolder.c_str(), 0755), 0);
  WriteAll(m_strFolder + "/locked.bin", "secret");
  ASSERT_EQ(chmod((m_strFolder + "/locked.bin").c_str(), 0), 0);
  CefV8HandlerEx handler(m_strFolder);
  const int nStatus = testsupport::RunInChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
    return Call(handler, "vomu_cef_GetLocalFileContent", Texts({m_strFolder + "/locked.bin"})) == "s:-2" ? 0 : 1;
  });
  EXPECT_EQ(nStatus, 0);
}

TEST_F(LocalFilesTest, SavedTextReadsBackAndDeciphersWithOpenssl) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  CefV8HandlerEx handler(m_strFolder);
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:-1");
  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", {}), "u");

  const std::string strChinese = "用户名：张三，卡号 6222";
  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({strChinese})), "s:0");
  const std::string strFirst = ReadAll(Conf());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new prefix would differ now
  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({strChinese})), "s:1");
  EXPECT_EQ(ReadAll(Conf()), strFirst);
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:" + strChinese);

  std::string strPlain;
  ASSERT_TRUE(testsupport::OpensslSm4Decrypt(strFirst, HARBROW_TEST_FILE_KEY, strPlain));
  ASSERT_EQ(strPlain.size(), 10 + strChinese.size());
  for (size_t i = 0; i < 10; ++i) EXPECT_LE(static_cast<unsigned char>(strPlain[i]), 254u) << i;
  EXPECT_EQ(strPlain.substr(10), strChinese);

  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({""})), "s:0");
  ASSERT_TRUE(testsupport::OpensslSm4Decrypt(ReadAll(Conf()), HARBROW_TEST_FILE_KEY, strPlain));
  EXPECT_EQ(strPlain.size(), 10u);
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:");

  const std::string strLargest(kTenMiB, 'z');
  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({strLargest})), "s:0");
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:" + strLargest);
  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({strLargest + "z"})), "s:-2");
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:" + strLargest);
}

TEST_F(LocalFilesTest, StoredBytesThatAreNotUtf8ReadAsTheEmptyText) {
  CefV8HandlerEx handler(m_strFolder);
  std::string strPlain = std::string(10, '\1') + "ab\xff\xfe";
  ASSERT_GT(CUtility::WriteToFile(const_cast<char*>(Conf().c_str()), &strPlain[0], static_cast<int>(strPlain.size())),
            0);
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:");
  WriteAll(Conf(), "not a cipher text at all");
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:-1");
  EXPECT_EQ(Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({"fresh"})), "s:0");
  EXPECT_EQ(Call(handler, "vomu_cef_getinfo_from_localfile", {}), "s:fresh");
}

// Two renderers saving at once: the file deciphers to one whole text. (The
// texts stay below the size testsupport's openssl peer takes through its
// pipes.)
TEST_F(LocalFilesTest, TwoProcessesSavingAtOnceLeaveOneWholeText) {
  const std::string strA(40000, 'a');
  const std::string strB(40000, 'b');
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      CefV8HandlerEx handler(m_strFolder);
      for (int n = 0; n < 40; ++n)
        Call(handler, "vomu_cef_saveinfo_to_localfile", Texts({(n + i) % 2 == 0 ? strA : strB}));
      _exit(0);
    }
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  std::string strPlain;
  ASSERT_TRUE(testsupport::OpensslSm4Decrypt(ReadAll(Conf()), HARBROW_TEST_FILE_KEY, strPlain));
  ASSERT_EQ(strPlain.size(), 10 + strA.size());
  const std::string strText = strPlain.substr(10);
  EXPECT_TRUE(strText == strA || strText == strB);
}

TEST_F(LocalFilesTest, DialogAnswerReachesThePage) {
  CefV8HandlerEx handler(m_strFolder);
  ReceiverDouble receiver(m_strFolder);
  const std::string strLong = "/home/user/" + std::string(289, 'p');
  struct Case {
    std::string strChosen;
    std::string strExpected;
  } cases[] = {
      {"/home/user/回单.pdf", "s:/home/user/回单.pdf"},
      {strLong, "s:" + strLong.substr(0, 260)},
      {"", "s:"},
  };
  for (const Case& c : cases) {
    receiver.ChoosePath(c.strChosen);
    EXPECT_EQ(Call(handler, "vomu_cef_GetLocalFilePath", {}), c.strExpected);
    // The answer semaphore's name is gone after every request.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
      EXPECT_NE(entry.path().filename().string().rfind(std::string("sem.") + (CLIENT_SEM_GET_LOCAL_FILE_PATH + 1), 0),
                0u)
          << entry.path();
  }
}

// No answer semaphore can be made (a read-only /dev/shm): undefined at once.
TEST_F(LocalFilesTest, AnswerSemaphoreThatCannotBeOpenedGivesUndefined) {
  CefV8HandlerEx handler(m_strFolder);
  testsupport::ReadOnlyShm readOnly;
  ASSERT_TRUE(readOnly.ok());
  EXPECT_EQ(Call(handler, "vomu_cef_GetLocalFilePath", {}), "u");
}

// The "browser" hands itself over to the process that waits, as the
// browser process does to its web processes (whose parent it need not be
// by then). While it lives the wait lasts until the dialog is answered,
// however long the user takes: the page gets the path chosen, which the
// receiver writes only once the test has seen the request and closed the
// dialog. Once the browser is gone, before
// the call or during the wait, the wait ends with the empty text within a
// second, not with the answer of an earlier request still in the record.
TEST_F(LocalFilesTest, WaitEndsWhenTheBrowserProcessIsGone) {
  enum Case { kAnswered, kGoneDuring, kGoneBefore };
  const std::string strChosen = "/home/user/回单.pdf";
  struct {
    const char* pszName;
    Case c;
    std::string strExpected;
  } cases[] = {
      // First: its answer stays in the record for the cases after it.
      {"answered while the browser lives", kAnswered, "s:" + strChosen},
      {"killed during the wait", kGoneDuring, "s:"},
      {"gone before the call", kGoneBefore, "s:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string strResult = m_strFolder + "/result";
    unlink(strResult.c_str());
    int fdGo[2], fdReady[2];
    ASSERT_EQ(pipe(fdGo), 0);
    ASSERT_EQ(pipe(fdReady), 0);
    const pid_t nBrowser = fork();
    ASSERT_GE(nBrowser, 0);
    if (nBrowser == 0) {
      const ProcessIdentity browser = ThisProcessIdentity();
      if (fork() == 0) {
        // An orphan's parent is whatever reaps it: not the browser.
        setsid();
        RecordBrowserProcess(browser);
        if (write(fdReady[1], "r", 1) != 1) _exit(1);
        char c;
        if (read(fdGo[0], &c, 1) != 1) _exit(1);
        CefV8HandlerEx handler(m_strFolder);
        const std::string strAnswer = Call(handler, "vomu_cef_GetLocalFilePath", {});
        WriteAll(strResult + ".tmp", strAnswer);
        rename((strResult + ".tmp").c_str(), strResult.c_str());
        _exit(0);
      }
      pause();
      _exit(0);
    }
    close(fdGo[0]);
    close(fdReady[1]);
    char c1;
    ASSERT_EQ(read(fdReady[0], &c1, 1), 1);
    close(fdReady[0]);
    // The receiver's thread starts only now: the processes above are
    // forked without it.
    ReceiverDouble receiver(m_strFolder);
    receiver.ChoosePath(strChosen);
    receiver.KeepDialogOpen();
    const auto killBrowser = [&] {
      kill(nBrowser, SIGKILL);
      waitpid(nBrowser, nullptr, 0);
    };
    if (c.c == kGoneBefore) killBrowser();
    ASSERT_EQ(write(fdGo[1], "g", 1), 1);
    close(fdGo[1]);
    if (c.c != kGoneBefore) {
      ASSERT_TRUE(testdesktop::WaitUntil([&] { return receiver.PathRequests() == 1; }, 10));
      // The wait is under way now; the user takes a second over the dialog.
      const int nDialogSeconds = c.c == kAnswered ? 1 : 0;
      EXPECT_FALSE(testdesktop::WaitUntil([&] { return access(strResult.c_str(), F_OK) == 0; }, nDialogSeconds))
          << "answered while the dialog is open: " << ReadAll(strResult);
      if (c.c == kAnswered)
        receiver.CloseDialog();
      else
        killBrowser();
    }
    const auto tEnd = std::chrono::steady_clock::now();
    EXPECT_TRUE(testdesktop::WaitUntil([&] { return access(strResult.c_str(), F_OK) == 0; }, 5));
    EXPECT_LT(std::chrono::steady_clock::now() - tEnd, std::chrono::seconds(1));
    EXPECT_EQ(ReadAll(strResult), c.strExpected);
    if (c.c == kAnswered) killBrowser();
  }
  CShareMemory::RemoveRecords(m_strFolder);
}

}  // namespace
