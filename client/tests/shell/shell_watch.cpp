// The real harbrow's focus and mouse watches: a click on the window's
// border puts typed text into the page; with the page's own title bar (the
// window's caption off) the top strip of the page drags the window.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ClientRig.h"
#include "ClientWindows.h"
#include "HeldKeys.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

// Last: Xlib's macros would spoil the headers above.
#include <X11/Xauth.h>
#include <X11/Xlib.h>

namespace {

using testdesktop::RunTool;
using testdesktop::WaitUntil;

// The key "r" reloads; the first load
// turns it off and reports the load's end (which starts the mouse watch).
constexpr const char* kDragPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>drag page</title></head>"
    "<body style=\"margin:0;height:100vh\"><script>"
    "document.addEventListener('keydown', function (e) {"
    " if (e.key == 'r') location.reload(); });"
    "window.addEventListener('load', function () {"
    " if (!sessionStorage.done) { sessionStorage.done = 1; zelq.vomu_cef_caption('0'); }"
    " zelq.vomu_cef_loadend(); document.title = 'drag page ' + performance.now(); });"
    "</script></body></html>";

constexpr const char* kFieldPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>field page</title></head>"
    "<body><input id=\"f\" autofocus oninput=\"document.title = 'typed ' + this.value\">"
    "</body></html>";

struct Origin {
  int x = -1, y = -1;
};

// The window's own upper-left corner on the root (not its frame's).
Origin AbsoluteOrigin(const std::string& strId) {
  const std::string strOut = RunTool({"xwininfo", "-id", strId});
  Origin o;
  std::smatch m;
  if (std::regex_search(strOut, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")))
    o.x = std::stoi(m[1]);
  if (std::regex_search(strOut, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))")))
    o.y = std::stoi(m[1]);
  return o;
}

class ClientWatchTest : public ::testing::Test {
 protected:
  explicit ClientWatchTest(bool bWindowManager = true) : m_bWindowManager(bWindowManager) {}
  void SetUp() override {
    m_pX = std::make_unique<testdesktop::XSession>(m_bWindowManager);
    ASSERT_TRUE(m_pX->ok());
    m_pRig = std::make_unique<ClientRig>();
    m_pRig->AddPage("drag.html", kDragPage);
    m_pRig->AddPage("field.html", kFieldPage);
  }
  void TearDown() override {
    if (m_nOther > 0) {
      kill(m_nOther, SIGTERM);
      waitpid(m_nOther, nullptr, 0);
    }
    m_pRig.reset();
    m_pX.reset();
  }

  pid_t StartShowing(const std::string& strPage, const char* pszTitle) {
    const pid_t pid = m_pRig->StartOnPage(strPage, pszTitle);
    EXPECT_GT(pid, 0);
    m_strWindow = pid > 0 ? m_pRig->MainWindow(pid, 10) : "";
    EXPECT_FALSE(m_strWindow.empty());
    return pid;
  }

  // Another program's window at (x, y), active.
  std::string ShowOtherWindow(int x, int y) {
    m_nOther = fork();
    if (m_nOther == 0) {
      const std::string strGeometry = "300x100+" + std::to_string(x) + "+" + std::to_string(y);
      execlp("xmessage", "xmessage", "-geometry", strGeometry.c_str(), "-title", "other window",
             "other", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string strOther = testdesktop::WaitForWindow("^other window$", 0, 10);
    RunTool({"xdotool", "windowactivate", "--sync", strOther});
    return strOther;
  }

  // Presses button 1 at (x, y) on the root, drags by (dx, dy) in two steps
  // and releases.
  static void Drag(int x, int y, int dx, int dy) {
    RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    usleep(200 * 1000);
    RunTool({"xdotool", "mousemove", std::to_string(x + dx / 2), std::to_string(y + dy / 2)});
    usleep(200 * 1000);
    RunTool({"xdotool", "mousemove", std::to_string(x + dx), std::to_string(y + dy), "mouseup",
             "1"});
  }

  // One press in turn: where it starts, how far it drags, whether the
  // window follows. o follows the window.
  struct Press {
    const char* pszCase;
    int nDown;  // device pixels below the window's top edge
    int dx, dy;
    bool bMoves;
  };
  void DragEach(Origin& o, const std::vector<Press>& vecPresses) {
    for (const Press& p : vecPresses) {
      SCOPED_TRACE(p.pszCase);
      Drag(o.x + 300, o.y + p.nDown, p.dx, p.dy);
      if (p.bMoves) {
        EXPECT_TRUE(MovedBy(o, p.dx, p.dy)) << AbsoluteOrigin(m_strWindow).x << ","
                                            << AbsoluteOrigin(m_strWindow).y;
      } else {
        usleep(800 * 1000);
        EXPECT_TRUE(MovedBy(o, 0, 0));
      }
      o = AbsoluteOrigin(m_strWindow);
    }
  }

  size_t Count(pid_t pid) const { return CountOf(m_pRig->Stdout(pid), "OnTitleChange drag page"); }

  // Whether the window ends up moved by (dx, dy) from o.
  bool MovedBy(const Origin& o, int dx, int dy) {
    return WaitUntil(
        [&] {
          const Origin now = AbsoluteOrigin(m_strWindow);
          return now.x == o.x + dx && now.y == o.y + dy;
        },
        3);
  }

  const bool m_bWindowManager;
  std::unique_ptr<testdesktop::XSession> m_pX;
  std::unique_ptr<ClientRig> m_pRig;
  std::string m_strWindow;
  pid_t m_nOther = -1;
};

TEST_F(ClientWatchTest, ClickOnTheBorderSendsTypedTextToThePage) {
  const pid_t pid = StartShowing("field.html", "field page");
  ShowOtherWindow(10, 10);
  ASSERT_NE(RunTool({"xdotool", "getactivewindow"}), m_strWindow);
  const Origin o = AbsoluteOrigin(m_strWindow);
  // The left border, half way down.
  RunTool({"xdotool", "mousemove", std::to_string(o.x + 2), std::to_string(o.y + 300), "click",
           "1"});
  ASSERT_TRUE(WaitUntil([&] { return RunTool({"xdotool", "getactivewindow"}) == m_strWindow; },
                        10));
  usleep(300 * 1000);
  RunTool({"xdotool", "type", "--delay", "50", "abc"});
  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange typed abc", 10)) << m_pRig->Stdout(pid);
}

// At GDK scale 2 the strip is twice as high in device pixels, and a drag
// moves the window as far as the pointer went, not twice as far.
TEST_F(ClientWatchTest, TopStripDragsAtGdkScaleTwo) {
  testsupport::ScopedEnv scale("GDK_SCALE", "2");
  const pid_t pid = StartShowing("drag.html", "drag page");
  ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange drag page", 20));
  ASSERT_TRUE(WaitUntil([&] { return CountOf(m_pRig->FlowLog(), "ListenMouseEventThread\n") == 1; }, 20));
  usleep(500 * 1000);
  Origin o = AbsoluteOrigin(m_strWindow);
  DragEach(o, {{"one pixel inside the strip", 79, 60, 40, true},
               {"one pixel below the strip", 80, 60, 40, false},
               {"in the strip again", 10, -30, 24, true}});
  ASSERT_TRUE(testdesktop::RequestWindowClose(m_strWindow));
  const std::string strPrompt = WaitForPrompt(30);
  ASSERT_FALSE(strPrompt.empty());
  AnswerPrompt(strPrompt, "Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0);
}

TEST_F(ClientWatchTest, TopStripOfThePageDragsTheWindow) {
  const pid_t pid = StartShowing("drag.html", "drag page");
  // Three loads, one mouse watch.
  for (int i = 0; i < 2; ++i) {
    const size_t nTitles = Count(pid);
    RunTool({"xdotool", "windowactivate", "--sync", m_strWindow});
    RunTool({"xdotool", "key", "r"});
    ASSERT_TRUE(WaitUntil([&] { return Count(pid) > nTitles; }, 20));
  }
  usleep(500 * 1000);
  const std::string strFlow = m_pRig->FlowLog();
  EXPECT_EQ(CountOf(strFlow, "ListenMouseEventThread\n"), 1u) << strFlow;

  Origin o = AbsoluteOrigin(m_strWindow);
  DragEach(o, {{"one pixel inside the strip", 39, 60, 40, true},
               {"one pixel below the strip", 40, 60, 40, false},
               {"in the strip again", 10, -30, 25, true}});

  // Covered at the press: no drag.
  ShowOtherWindow(o.x + 200, o.y);
  Drag(o.x + 300, o.y + 20, 60, 40);
  usleep(800 * 1000);
  EXPECT_TRUE(MovedBy(o, 0, 0));
  kill(m_nOther, SIGTERM);
  waitpid(m_nOther, nullptr, 0);
  m_nOther = -1;

  // The exit ends the mouse watch.
  ASSERT_TRUE(testdesktop::RequestWindowClose(m_strWindow));
  const std::string strPrompt = WaitForPrompt(30);
  ASSERT_FALSE(strPrompt.empty());
  AnswerPrompt(strPrompt, "Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0);
  EXPECT_NE(m_pRig->Stdout(pid).find("ListenMouseEventThread线程退出"), std::string::npos);
}

// While it lives the display refuses every new connection: the local host
// leaves the access list (connections already open stay).
class NoNewXConnections {
 public:
  NoNewXConnections() : m_pDisplay(XOpenDisplay(nullptr)) {
    if (m_pDisplay == nullptr) return;
    XEnableAccessControl(m_pDisplay);
    XRemoveHost(m_pDisplay, &m_local);
    XSync(m_pDisplay, False);
    Display* pProbe = XOpenDisplay(nullptr);
    m_bOk = pProbe == nullptr;
    if (pProbe != nullptr) XCloseDisplay(pProbe);
  }
  ~NoNewXConnections() {
    if (m_pDisplay == nullptr) return;
    XAddHost(m_pDisplay, &m_local);
    XDisableAccessControl(m_pDisplay);
    XCloseDisplay(m_pDisplay);
  }
  NoNewXConnections(const NoNewXConnections&) = delete;
  NoNewXConnections& operator=(const NoNewXConnections&) = delete;
  bool ok() const { return m_bOk; }

 private:
  Display* m_pDisplay;
  XHostAddress m_local{FamilyLocalHost, 0, nullptr};
  bool m_bOk = false;
};

// No window manager: nothing but the client itself changes its window.
class ClientWatchAloneTest : public ClientWatchTest {
 protected:
  ClientWatchAloneTest() : ClientWatchTest(false) {}
};

// With the X server taking no new connection at exit, neither watch can be
// told to stop (each needs a connection of its own for that): the exit waits
// for each a bounded time (2 s), leaves them to the process end and ends
// with 0. The window is unmapped before the exit, so that its hiding sends
// the focus watch no event that would end it after all.
TEST_F(ClientWatchAloneTest, ExitEndsInTimeWhenTheWatchesCannotBeStopped) {
  const pid_t pid = StartShowing("drag.html", "drag page");
  ASSERT_GT(pid, 0);
  // The mouse watch has both its connections before the server takes no
  // more; the focus watch has had its own since the window showed.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return m_pRig->FlowLog().find("ListenMouseEventThread recording") != std::string::npos;
      },
      20));
  ASSERT_NE(m_pRig->FlowLog().find("ListenFocusEventThread\n"), std::string::npos);
  Display* pDisplay = XOpenDisplay(nullptr);
  ASSERT_NE(pDisplay, nullptr);
  const Window xWindow = std::stoul(m_strWindow);
  XUnmapWindow(pDisplay, xWindow);
  // The window manager's close request, as a window manager sends it.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = xWindow;
  close.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(pDisplay, xWindow, False, NoEventMask, &close);
  XCloseDisplay(pDisplay);
  const std::string strPrompt = WaitForPrompt(30);
  ASSERT_FALSE(strPrompt.empty()) << m_pRig->Stdout(pid);
  RunTool({"xdotool", "windowfocus", "--sync", strPrompt});
  testdesktop::HeldKeys keys({});  // its connection answers the prompt
  ASSERT_TRUE(keys.ok());
  int nStatus = -1;
  std::chrono::steady_clock::duration exitTime{};
  {
    NoNewXConnections refused;
    ASSERT_TRUE(refused.ok());
    ASSERT_TRUE(keys.Tap("Return"));
    const auto start = std::chrono::steady_clock::now();
    WaitUntil([&] { return (nStatus = m_pRig->WaitExit(pid, 0)) != -1; }, 60);
    exitTime = std::chrono::steady_clock::now() - start;
  }
  const std::string strOut = m_pRig->Stdout(pid);
  const std::string strFlow = m_pRig->FlowLog();
  EXPECT_EQ(nStatus, 0) << strOut << m_pRig->Stderr(pid);
  EXPECT_NE(strOut.find("连接X服务失败！"), std::string::npos) << strOut;
  // Both watches were left running, neither ended after all.
  for (const char* pszWatch : {"ListenMouseEventThread", "ListenFocusEventThread"}) {
    SCOPED_TRACE(pszWatch);
    EXPECT_NE(strFlow.find(std::string(pszWatch) + " still running at exit"), std::string::npos) << strFlow;
  }
  EXPECT_EQ(strOut.find("ListenMouseEventThread线程退出"), std::string::npos) << strOut;
  EXPECT_EQ(strFlow.find("ListenFocusEventThread 线程退出"), std::string::npos) << strFlow;
  // Both bounds were waited out, and the exit took little more than them.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(exitTime).count();
  EXPECT_GE(ms, 4000);
  EXPECT_LT(ms, 4000 + 6000);
}

// The X server going away while both watches run: the client ends with
// Xlib's status 1, once, from its main thread. A watch thread that meets the
// lost connection ends by itself instead of calling exit beside the main
// thread (two threads in exit at once crash in the exit handlers).
TEST_F(ClientWatchTest, LostXServerEndsTheClientWithStatusOne) {
  for (int nRound = 0; nRound < 3; ++nRound) {
    SCOPED_TRACE(nRound);
    if (!m_pX) {
      m_pX = std::make_unique<testdesktop::XSession>(true);
      ASSERT_TRUE(m_pX->ok());
    }
    const pid_t pid = StartShowing("drag.html", "drag page");
    ASSERT_TRUE(WaitUntil(
        [&] {
          return CountOf(m_pRig->FlowLog(), "ListenMouseEventThread recording") > size_t(nRound);
        },
        20));
    m_pX.reset();
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 1) << m_pRig->Stdout(pid) << m_pRig->Stderr(pid);
  }
}

}  // namespace
