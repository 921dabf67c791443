// The real harbrow's tray icon (in trayer, beside openbox) and its ways out:
// the menu's four items in order, one exit prompt at a time, and the
// download question of the close button, the page's close and the window
// manager's close, which the tray's exit does not ask.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ClientRig.h"
#include "ClientWindows.h"
#include "SystemTray.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

using testdesktop::RequestWindowClose;
using testdesktop::RunTool;
using testdesktop::WaitUntil;

constexpr const char* kQuestion = "正在下载文件，取消退出";

class ClientTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pX = std::make_unique<testdesktop::XSession>(true);
    ASSERT_TRUE(m_pX->ok());
    m_pTray = std::make_unique<testdesktop::SystemTray>();
    ASSERT_TRUE(m_pTray->ok());
    m_pRig = std::make_unique<ClientRig>();
  }
  void TearDown() override {
    m_pRig.reset();
    m_pTray.reset();
    m_pX.reset();
  }

  // Starts the client on strPage and waits for its window and its icon.
  pid_t StartShowing(const std::string& strPage, const char* pszTitle) {
    const pid_t pid = m_pRig->StartOnPage(strPage, pszTitle);
    EXPECT_GT(pid, 0);
    m_strWindow = pid > 0 ? m_pRig->MainWindow(pid, 10) : "";
    m_strIcon = m_pTray->WaitForIcon(20);
    EXPECT_FALSE(m_strWindow.empty());
    EXPECT_FALSE(m_strIcon.empty());
    return pid;
  }

  void ClickIcon(const char* pszButton) {
    RunTool({"xdotool", "mousemove", "--window", m_strIcon, "6", "6", "click", pszButton});
  }

  // Right click, then the n-th item of the menu (1 is the first; the items'
  // labels at each place are read from the menu by shell_traymenu.cpp).
  void ChooseFromMenu(int nItem) {
    ClickIcon("3");
    usleep(700 * 1000);  // the menu maps and grabs the keyboard
    for (int i = 0; i < nItem; ++i) RunTool({"xdotool", "key", "Down"});
    RunTool({"xdotool", "key", "Return"});
  }

  void MoveAway() {
    RunTool({"xdotool", "windowmove", "--sync", m_strWindow, "7", "9"});
    ASSERT_TRUE(WaitUntil([&] { return WindowGeometry(m_strWindow).x <= 10; }, 5));
  }

  // The download question's OK (its Cancel has the focus).
  static constexpr const char* kQuestionOk = "alt+o";

  // The prompt's window, answered with pszKey.
  std::string Answer(const char* pszKey) {
    const std::string strPrompt = WaitForPrompt(30);
    EXPECT_FALSE(strPrompt.empty()) << "no prompt for " << pszKey << "; flow log:\n"
                                    << m_pRig->FlowLog();
    if (!strPrompt.empty()) AnswerPrompt(strPrompt, pszKey);
    return strPrompt;
  }

  std::unique_ptr<testdesktop::XSession> m_pX;
  std::unique_ptr<testdesktop::SystemTray> m_pTray;
  std::unique_ptr<ClientRig> m_pRig;
  std::string m_strWindow, m_strIcon;
};

// The window of pid sized w by h that shows up, empty when none does.
std::string WaitForWindowSized(pid_t pid, int w, int h, int nSeconds) {
  std::string strFound;
  WaitUntil(
      [&] {
        const std::string strIds = RunTool(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", ".*"});
        size_t nStart = 0;
        while (nStart < strIds.size()) {
          const size_t nEnd = strIds.find('\n', nStart);
          const std::string strId = strIds.substr(nStart, nEnd - nStart);
          const WindowBox g = WindowGeometry(strId);
          if (g.w == w && g.h == h) strFound = strId;
          if (nEnd == std::string::npos) break;
          nStart = nEnd + 1;
        }
        return !strFound.empty();
      },
      nSeconds);
  return strFound;
}

TEST_F(ClientTrayTest, IconAndMenuItemsInOrder) {
  const pid_t pid = StartShowing("start.html", "start page");
  ASSERT_FALSE(m_strIcon.empty());

  // Left click: presented and centred, also from the task bar's minimise.
  MoveAway();
  RunTool({"xdotool", "windowminimize", "--sync", m_strWindow});
  ClickIcon("1");
  EXPECT_TRUE(WaitUntil([&] { return IsViewable(m_strWindow) && IsCentred(m_strWindow); }, 10))
      << RunTool({"xdotool", "getwindowgeometry", m_strWindow});

  // 1 "显示主界面": centred.
  MoveAway();
  ChooseFromMenu(1);
  EXPECT_TRUE(WaitUntil([&] { return IsCentred(m_strWindow); }, 10));
  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "显示主界面\n", 5));

  // 2 "检查更新": a check that shows its result (no update configuration
  // here, so its failure) besides the silent one of the start.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(m_pRig->FlowLog(), "检查更新返回结果") == 1; }, 30));
  MoveAway();
  ChooseFromMenu(2);
  EXPECT_TRUE(WaitUntil([&] { return IsCentred(m_strWindow); }, 10));
  EXPECT_TRUE(WaitUntil([&] { return CountOf(m_pRig->FlowLog(), "检查更新返回结果") == 2; }, 30))
      << m_pRig->FlowLog();
  const std::string strFailure = Answer("Return");
  EXPECT_TRUE(WaitUntil([&] { return !IsViewable(strFailure); }, 10));

  // 3 "关于": the About window, twice the same one.
  ChooseFromMenu(3);
  const std::string strAbout = WaitForWindowSized(pid, 500, 280, 10);
  EXPECT_FALSE(strAbout.empty());
  RunTool({"xdotool", "key", "Escape"});

  // 4 "退出": the exit prompt; a second close request opens no second one;
  // OK ends the client with 0.
  ChooseFromMenu(4);
  const std::string strPrompt = WaitForPrompt(30);
  ASSERT_FALSE(strPrompt.empty());
  ASSERT_TRUE(RequestWindowClose(m_strWindow));
  usleep(800 * 1000);
  const std::string strPrompts =
      RunTool({"xdotool", "search", "--onlyvisible", "--name", "^提示$"});
  EXPECT_EQ(strPrompts, strPrompt);
  AnswerPrompt(strPrompt, "Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  // No page reported its load: no mouse watch was there to end.
  EXPECT_EQ(m_pRig->Stdout(pid).find("ListenMouseEventThread"), std::string::npos);
}

// A page that starts an endless slow download and asks for the close on "q".
class ClientDownloadExitTest : public ClientTrayTest {
 protected:
  void SetUp() override {
    ClientTrayTest::SetUp();
    ASSERT_TRUE(m_server.ok());
    m_pHome = std::make_unique<testsupport::ScratchDir>("harbrow-home");
    m_pHomeEnv = std::make_unique<testsupport::ScopedEnv>("HOME", m_pHome->path().c_str());
    m_pRig->AddPage(
        "download.html",
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>download page</title></head>"
        "<body><script>document.addEventListener('keydown', function (e) {"
        " if (e.key == 'q') zelq.vomu_cef_close(); });"
        "window.addEventListener('load', function () { setTimeout(function () {"
        " location.href = '" + m_server.Url("/slow/endless.bin?rate=200") + "'; }, 200); });"
        "</script></body></html>");
  }
  void TearDown() override {
    ClientTrayTest::TearDown();
    m_pHomeEnv.reset();
  }

  // The client with its download under way (the save prompt accepted).
  pid_t StartDownloading() {
    const pid_t pid = StartShowing("download.html", "download page");
    const std::string strSave = testdesktop::WaitForWindow("^保存文件$", pid, 30);
    EXPECT_FALSE(strSave.empty());
    if (!strSave.empty()) AnswerPrompt(strSave, "Return");
    EXPECT_TRUE(WaitUntil([&] { return strSave.empty() || !IsViewable(strSave); }, 10));
    return pid;
  }

 public:
  // The two ways in question, taken by member pointer in the test.
  void ClickCloseButton() { ::ClickCloseButton(m_strWindow); }

  // Right after the two modal prompts a key press sometimes does not reach
  // the page on a loaded machine (the page logs no close call at all), so
  // the press is repeated until the question shows; a second request while
  // it shows opens no second one.
  void AskPageToClose() {
    for (int nAttempt = 0; nAttempt < 3; ++nAttempt) {
      RunTool({"xdotool", "windowactivate", "--sync", m_strWindow});
      RunTool({"xdotool", "mousemove", "--window", m_strWindow, "500", "300", "click", "1"});
      RunTool({"xdotool", "key", "q"});
      if (!WaitForPrompt(8).empty()) return;
    }
  }

 protected:
  tuvktest::TestHttpServer m_server;
  std::unique_ptr<testsupport::ScratchDir> m_pHome;
  std::unique_ptr<testsupport::ScopedEnv> m_pHomeEnv;
};

// The close button and the page's close ask once more: Cancel keeps the
// client, OK ends it with 0.
TEST_F(ClientDownloadExitTest, CloseButtonAndPageAskOnceMore) {
  struct {
    const char* pszWay;
    void (ClientDownloadExitTest::*ask)();
  } ways[] = {{"close button", &ClientDownloadExitTest::ClickCloseButton},
              {"page", &ClientDownloadExitTest::AskPageToClose}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.pszWay);
    const pid_t pid = StartDownloading();
    const size_t nCancelled = CountOf(m_pRig->FlowLog(), kQuestion);
    (this->*way.ask)();
    const std::string strPrompt = Answer("Return");
    EXPECT_TRUE(WaitUntil([&] { return !IsViewable(strPrompt); }, 10));
    Answer("Escape");
    EXPECT_TRUE(WaitUntil([&] { return CountOf(m_pRig->FlowLog(), kQuestion) == nCancelled + 1; },
                          10))
        << m_pRig->FlowLog();
    EXPECT_EQ(m_pRig->WaitExit(pid, 1), -1) << "the client ended on a cancelled question";
    EXPECT_TRUE(IsViewable(m_strWindow));

    (this->*way.ask)();
    const std::string strAgain = Answer("Return");
    EXPECT_TRUE(WaitUntil([&] { return !IsViewable(strAgain); }, 10));
    Answer(kQuestionOk);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  }
}

// The window manager's close, confirmed twice, lets GTK destroy the window;
// the tray's exit does not ask about the download at all.
TEST_F(ClientDownloadExitTest, WindowManagerCloseEndsThroughDestroyTrayExitAsksNothing) {
  pid_t pid = StartDownloading();
  ASSERT_TRUE(RequestWindowClose(m_strWindow));
  const std::string strPrompt = Answer("Return");
  EXPECT_TRUE(WaitUntil([&] { return !IsViewable(strPrompt); }, 10));
  Answer(kQuestionOk);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  EXPECT_NE(m_pRig->Stdout(pid).find("on_window_destroy"), std::string::npos);

  pid = StartDownloading();
  ChooseFromMenu(4);
  Answer("Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  EXPECT_EQ(m_pRig->Stdout(pid).find("正在下载文件"), std::string::npos);
}

}  // namespace
