// Restart of the real harbrow: the start script in the program folder runs
// only after the old process has ended, holds none of its descriptors, and
// a missing shell leaves the old process to end normally.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "ClientRig.h"
#include "ContextWnd.h"
#include "ClientWindows.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

using testdesktop::RunTool;
using testdesktop::WaitUntil;
using testsupport::ReadAll;

// The page asks for the restart once it has loaded.
constexpr const char* kReloginPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>relogin page</title></head>"
    "<body><script>window.addEventListener('load', function () {"
    " setTimeout(function () { zelq.vomu_cef_relogin(); }, 300); });</script></body></html>";

class ClientRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pX = std::make_unique<testdesktop::XSession>(true);
    ASSERT_TRUE(m_pX->ok());
    m_pRig = std::make_unique<ClientRig>();
    m_pRig->AddPage("relogin.html", kReloginPage);
  }
  void TearDown() override {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    m_pRig.reset();
    m_pX.reset();
  }

  std::string File(const char* pszName) const { return m_pRig->Folder() + "/" + pszName; }

  // The start script records whether the old process still runs (a zombie
  // has ended), the descriptors of itself and of the shell that started it.
  void WriteStartScript(pid_t nOld) {
    const std::string strScript =
        "#!/bin/bash\n"
        "state=$(sed -n 's/^State:[[:space:]]*\\(.\\).*/\\1/p' /proc/" +
        std::to_string(nOld) +
        "/status 2>/dev/null)\n"
        "ls -l /proc/$$/fd /proc/$PPID/fd > restart.fds 2>&1\n"
        "echo \"${state:-gone}\" > restart.state\n";
    testsupport::WriteAll(File("harbrowmrv.sh"), strScript);
    chmod(File("harbrowmrv.sh").c_str(), 0755);
  }

  // Descriptors above 2 other than the script that bash reads.
  static std::string ForeignDescriptors(const std::string& strListing) {
    std::istringstream in(strListing);
    std::string strLine, strForeign;
    const std::regex entry(R"( (\d+) -> (.*)$)");
    std::smatch m;
    while (std::getline(in, strLine)) {
      if (!std::regex_search(strLine, m, entry) || std::stoi(m[1]) <= 2) continue;
      if (m[2].str().find("harbrowmrv.sh") != std::string::npos) continue;
      strForeign += strLine + "\n";
    }
    return strForeign;
  }

  std::unique_ptr<testdesktop::XSession> m_pX;
  std::unique_ptr<ClientRig> m_pRig;
};

TEST_F(ClientRestartTest, ScriptStartsAfterTheOldProcessEndedWithoutItsDescriptors) {
  struct {
    const char* pszTrigger;
    bool bSubreaper;
  } cases[] = {{"page", false}, {"page", true}, {"go-login button", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pszTrigger) + (c.bSubreaper ? ", subreaper" : ""));
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, c.bSubreaper ? 1 : 0), 0);
    unlink(File("restart.state").c_str());
    const bool bPage = std::string(c.pszTrigger) == "page";
    ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl(bPage ? "relogin.html" : "start.html")));
    // Placeholder until the pid is known; the script is read when it runs.
    WriteStartScript(0);
    const pid_t pid = m_pRig->Start({});
    WriteStartScript(pid);
    const std::string strWindow = m_pRig->MainWindow(pid, 30);
    ASSERT_FALSE(strWindow.empty()) << m_pRig->Stdout(pid) << m_pRig->Stderr(pid);
    if (!bPage) {
      ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange start page", 30));
      ClickGoLogin(strWindow);
    }
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
    ASSERT_TRUE(WaitUntil([&] { return !ReadAll(File("restart.state")).empty(); }, 20))
        << m_pRig->Stdout(pid);
    const std::string strState = ReadAll(File("restart.state"));
    EXPECT_TRUE(strState == "gone\n" || strState == "Z\n") << strState;
    EXPECT_EQ(ForeignDescriptors(ReadAll(File("restart.fds"))), "")
        << ReadAll(File("restart.fds"));
    const std::string strOut = m_pRig->Stdout(pid);
    EXPECT_NE(strOut.find("要启动的进程：./harbrowmrv.sh; exit"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("父进程id：" + std::to_string(pid) + ";子进程id："), std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("父进程已退出，启动新实例..."), std::string::npos) << strOut;
  }
}

// The update dialogs restart through "VOMU-message": a main window in a
// process of its own (the browser process) leaves the start script to run
// once that process has ended.
TEST_F(ClientRestartTest, UpdateDialogsMessageRestartsOnceTheProcessHasEnded) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strFolder = m_pRig->Folder();
  const int nStatus = testsupport::RunInChild(
      [&] {
        if (chdir(strFolder.c_str()) != 0 || !gtk_init_check(nullptr, nullptr)) return 2;
        WriteStartScript(getpid());
        CContextWnd wnd;
        g_signal_emit_by_name(wnd.window, "VOMU-message",
                              const_cast<char*>("vomu_restart_client"));
        return 0;
      },
      60);
  EXPECT_EQ(nStatus, 0);
  ASSERT_TRUE(WaitUntil([&] { return !ReadAll(File("restart.state")).empty(); }, 20));
  const std::string strState = ReadAll(File("restart.state"));
  EXPECT_TRUE(strState == "gone\n" || strState == "Z\n") << strState;
}

// With /bin/bash covered (this test's mount namespace is its own) the child
// reports the failed exec; nothing starts and the old process ends with 0.
TEST_F(ClientRestartTest, FailedExecStartsNothingAndTheOldProcessStillEnds) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("relogin.html")));
  const pid_t pid = m_pRig->Start({});
  WriteStartScript(pid);
  struct CoveredBash {
    CoveredBash() {
      bOk = testsupport::RunProgram({"mount", "--bind", "/dev/null", "/bin/bash"}, "", &strOut) == 0;
    }
    ~CoveredBash() {
      if (bOk) testsupport::RunProgram({"umount", "/bin/bash"}, "", &strOut);
    }
    bool bOk = false;
    std::string strOut;
  } covered;
  ASSERT_TRUE(covered.bOk) << covered.strOut;
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "execv failed", 20)) << m_pRig->Stdout(pid);
  usleep(500 * 1000);
  EXPECT_EQ(ReadAll(File("restart.state")), "");
}

}  // namespace
