// Restart of the real harbrow: the start script in the program folder runs
// only after the old process has ended, holds none of its descriptors, and
// a missing shell leaves the old process to end normally; a start begun
// right after the restart shows its page at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "BusMonitor.h"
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

// The process that holds the client's lock (the fixed file in /tmp: the
// started clients have no runtime folder), 0 when none.
pid_t LockHolder() {
  const int fd = open("/tmp/MRV0022_single_ebank.lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  const pid_t holder = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
  close(fd);
  return holder;
}

// The restart runs the client again, its output in the folder's file
// strOut.
void WriteRestartScript(const ClientRig& rig, const std::string& strOut) {
  const std::string strScript = rig.Folder() + "/harbrowmrv.sh";
  testsupport::WriteAll(strScript, "#!/bin/bash\nexec stdbuf -oL -eL ./harbrow >" + strOut + " 2>&1\n");
  chmod(strScript.c_str(), 0755);
}

// The restart's child, as the restarting client names it: its shell runs
// the start script, whose client is a process below it. 0 when not named.
pid_t RestartChildOf(const std::string& strOut) {
  std::smatch m;
  return std::regex_search(strOut, m, std::regex("子进程id：(\\d+)")) ? std::stoi(m[1]) : 0;
}

// Ends the client that holds the lock now, the later start or the one
// below the restart's child (a child of the test's as the subreaper); the
// other one handed over and ended. Both end with 0.
void EndLaterAndRestarted(ClientRig& rig, pid_t later, pid_t restartChild) {
  const pid_t holder = LockHolder();
  const std::vector<pid_t> vecRestarted = ClientRig::ProcessTree(restartChild);
  ASSERT_TRUE(holder == later || std::count(vecRestarted.begin(), vecRestarted.end(), holder) == 1)
      << holder << " later " << later << " restart child " << restartChild;
  kill(holder, SIGTERM);
  EXPECT_EQ(rig.WaitExit(later, 30), 0) << rig.Stderr(later);
  int nStatus = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(restartChild, &nStatus, WNOHANG) == restartChild; }, 30));
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

std::string TitledPage(const std::string& strTitle) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + strTitle + "</title></head><body>" +
         strTitle + "</body></html>";
}

// The go-login button's restart, and a start with a type and a URL begun
// 50 ms after the click: whichever of the restarted client and that start
// takes the lock, the start's URL is asked for once, its load is begun
// once and is the last WebKit reports begun in the view that shows it, and
// its page shows within 5 s, every round; the type is written; every
// process of the round ends with 0. (A hand-over that reaches the restarted
// client after its first load began replaces that load: the main site's
// may come first. ClientRestartTest.ALinkHandedOverAfterTheRestartIsTheNextViewsOnlyLoad
// holds the restarted client before its browser, where the link must be
// the only load.)
TEST_F(ClientRestartTest, AStartBegunJustAfterTheRestartShowsItsPageEveryRound) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strIni = File("config.ini");
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 20;
  for (int nRound = 0; nRound < kRounds; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    const std::string strPage = "round" + std::to_string(nRound) + ".html";
    const std::string strTitle = "round " + std::to_string(nRound) + " page";
    m_pRig->AddPage(strPage, TitledPage(strTitle));
    const std::string strRestartedOut = "restarted" + std::to_string(nRound) + ".out";
    WriteRestartScript(*m_pRig, strRestartedOut);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const pid_t pid = m_pRig->Start({});
    ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange start page", 30)) << m_pRig->Stdout(pid);
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty());
    ClickGoLogin(strWindow);
    usleep(50 * 1000);
    const Clock::time_point begun = Clock::now();
    const pid_t later = m_pRig->Start({"6", m_pRig->PageUrl(strPage)});
    const auto shows = [&] {
      return m_pRig->Stdout(later).find("OnTitleChange " + strTitle) != std::string::npos ||
             ReadAll(File(strRestartedOut.c_str())).find("OnTitleChange " + strTitle) != std::string::npos;
    };
    const bool bShown = WaitUntil(shows, 5);
    const long long nShownMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    EXPECT_TRUE(bShown && nShownMs < 5000)
        << "not shown within 5 s: " << nShownMs << " ms, asked for " << m_pRig->Requests("/" + strPage) << " times\n"
        << m_pRig->Stdout(pid) << ReadAll(File(strRestartedOut.c_str())) << m_pRig->Stdout(later)
        << m_pRig->Stderr(later);
    EXPECT_EQ(m_pRig->Requests("/" + strPage), 1);
    // The client that shows it began its load once, and none after it.
    const std::string strShown = m_pRig->Stdout(later).find("OnTitleChange " + strTitle) != std::string::npos
                                     ? m_pRig->Stdout(later)
                                     : ReadAll(File(strRestartedOut.c_str()));
    const std::string strLinkLoad = "OnLoadStart " + m_pRig->PageUrl(strPage) + "\n";
    EXPECT_EQ(CountOf(strShown, strLinkLoad), 1u) << strShown;
    EXPECT_EQ(strShown.find("OnLoadStart ", strShown.find(strLinkLoad) + 1), std::string::npos) << strShown;
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
    EXPECT_EQ(ReadAll(strIni), "[UserType]\ntype=6\n");
    const pid_t restartChild = RestartChildOf(m_pRig->Stdout(pid));
    ASSERT_GT(restartChild, 0) << m_pRig->Stdout(pid);
    EndLaterAndRestarted(*m_pRig, later, restartChild);
    if (HasFailure()) break;
  }
}

// The client stands still (stopped, as on a busy machine) while the user
// clicks the go-login button and then starts it with a type and a URL: the
// click waits in the client's X connection, the start's "Activate" behind
// it on the bus. Going on, the client takes the click first: the restart
// answers the start that it is ending, and the start's URL is asked for
// once and shown by the client that follows, not begun in the ending one
// and lost with it.
TEST_F(ClientRestartTest, AStartHandedOverBehindTheRestartClickShowsItsPageInTheNextClient) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::ScratchDir scratch("monitor");
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  m_pRig->AddPage("later.html", TitledPage("later page"));
  WriteRestartScript(*m_pRig, "restarted.out");
  const std::string strIni = File("config.ini");
  testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
  const pid_t pid = m_pRig->Start({});
  ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange start page", 30)) << m_pRig->Stdout(pid);
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  BusMonitor monitor(scratch.file("bus"));
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ClickGoLogin(strWindow);
  const pid_t later = m_pRig->Start({"6", m_pRig->PageUrl("later.html")});
  const bool bSent = WaitUntil([&] { return monitor.Seen("Activate") == 1; }, 20);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(bSent) << m_pRig->Stderr(later);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  const auto shows = [&] {
    return m_pRig->Stdout(later).find("OnTitleChange later page") != std::string::npos ||
           ReadAll(File("restarted.out")).find("OnTitleChange later page") != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil(shows, 20)) << m_pRig->Stdout(pid) << ReadAll(File("restarted.out")) << m_pRig->Stdout(later)
                                    << m_pRig->Stderr(later);
  EXPECT_EQ(m_pRig->Requests("/later.html"), 1);
  EXPECT_EQ(ReadAll(strIni), "[UserType]\ntype=6\n");
  const pid_t restartChild = RestartChildOf(m_pRig->Stdout(pid));
  ASSERT_GT(restartChild, 0) << m_pRig->Stdout(pid);
  EndLaterAndRestarted(*m_pRig, later, restartChild);
}

// The go-login button's restart with a bank list whose check stops at the
// loading window, and a start with a type and a link begun 50 ms after the
// click: whichever client takes the lock is at its loading window with the
// link held (or as its own first page). Once that window is closed, the
// link is the only load WebKit reports begun in the view that shows it
// (the main site's is never begun and stopped for it), it is asked for once
// and its page shows. Ten rounds.
TEST_F(ClientRestartTest, ALinkHandedOverAfterTheRestartIsTheNextViewsOnlyLoad) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::ScratchDir scratch("monitor");
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html"), m_pRig->ToolTheCheckCannotInstall()));
  const std::string strIni = File("config.ini");
  for (int nRound = 0; nRound < 10; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    const std::string strPage = "link" + std::to_string(nRound) + ".html";
    const std::string strTitle = "link page " + std::to_string(nRound);
    m_pRig->AddPage(strPage, TitledPage(strTitle));
    const std::string strRestartedOut = "restarted" + std::to_string(nRound) + ".out";
    WriteRestartScript(*m_pRig, strRestartedOut);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const pid_t pid = m_pRig->Start({});
    const std::string strFirstCheck = testdesktop::WaitForWindow("^检测与修复$", pid, 30);
    ASSERT_FALSE(strFirstCheck.empty()) << m_pRig->Stdout(pid);
    ASSERT_TRUE(testdesktop::RequestWindowClose(strFirstCheck));
    ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange start page", 30)) << m_pRig->Stdout(pid);
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty());
    BusMonitor monitor(scratch.file("bus" + std::to_string(nRound)));
    ClickGoLogin(strWindow);
    usleep(50 * 1000);
    const pid_t later = m_pRig->Start({"6", m_pRig->PageUrl(strPage)});
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
    pid_t holder = 0;
    ASSERT_TRUE(WaitUntil([&] { return (holder = LockHolder()) != 0 && holder != pid; }, 30));
    const std::string strCheck = testdesktop::WaitForWindow("^检测与修复$", holder, 30);
    ASSERT_FALSE(strCheck.empty());
    // The other start has handed over to it and is held.
    ASSERT_TRUE(WaitUntil([&] { return monitor.Seen("ActivateHeld") == 1; }, 30)) << m_pRig->Stderr(later);
    ASSERT_TRUE(testdesktop::RequestWindowClose(strCheck));
    const auto shown = [&] {
      const std::string strOut = m_pRig->Stdout(later);
      return strOut.find("OnTitleChange " + strTitle) != std::string::npos ? strOut
                                                                            : ReadAll(File(strRestartedOut.c_str()));
    };
    EXPECT_TRUE(WaitUntil([&] { return shown().find("OnTitleChange " + strTitle) != std::string::npos; }, 30))
        << ReadAll(File(strRestartedOut.c_str())) << m_pRig->Stdout(later) << m_pRig->Stderr(later);
    const std::string strShown = shown();
    EXPECT_EQ(CountOf(strShown, "OnLoadStart "), 1u) << strShown;
    EXPECT_EQ(CountOf(strShown, "OnLoadStart " + m_pRig->PageUrl(strPage) + "\n"), 1u) << strShown;
    EXPECT_EQ(m_pRig->Requests("/" + strPage), 1);
    EXPECT_EQ(ReadAll(strIni), "[UserType]\ntype=6\n");
    const pid_t restartChild = RestartChildOf(m_pRig->Stdout(pid));
    ASSERT_GT(restartChild, 0) << m_pRig->Stdout(pid);
    EndLaterAndRestarted(*m_pRig, later, restartChild);
    if (HasFailure()) break;
  }
}

}  // namespace
