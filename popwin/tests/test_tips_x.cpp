// The tip, message and confirmation windows of the real pop-up program on a
// private X display, driven by the key library's own UtilForUI: what the
// library is answered, which window shows and how long it stays.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "DisplayActions.h"
#include "DisplayRecordWriter.h"
#include "PopWinRig.h"
#include "TestSupport.h"
#include "UtilForUI.h"
#include "Window.h"
#include "XSession.h"

namespace {

using popwintest::Bytes;

// Runs the pop-up as a child process on its own display and talks to it over the real request and
// reply path. The fixture brings up the display, clears leftovers and creates the settings folder
// before it starts the program, and lets go of the program before it cleans up. Each test sends a
// request through UtilForUI or as a raw record, finds the window by title and process id, acts on
// it and compares the answer. Calls that are answered only after the user acts run in the
// background, so that the test can play the user meanwhile.
const char kToolTitle[] = "Marovia证书管理工具（Tuvk）";
// The PIN entry has its own title, which tells it apart from the tip, message and confirmation
// windows that share the one above.
const char kPinEntryTitle[] = "验证USBKey密码";
// A fixed system path and not a scratch file, so the fixture removes it both before and after each
// test.
const char kMachineSettings[] = "/opt/apps/tuvk-marovia-native/config";

// Whether the window has gone within `ms`.
bool goneWithin(const char* title, int pid, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    if (testdesktop::WaitForWindow(title, pid, 0).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

class TipsOnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before startPopWin, since the program needs a display to open its windows on.
    session_ = std::make_unique<testdesktop::XSession>(true);
    ASSERT_TRUE(session_->ok()) << "no X display with a window manager";
    popwintest::removeDisplayRecord();
    unlink(kMachineSettings);
    // Created one level at a time because mkdir does not make parent folders.
    ASSERT_EQ(mkdir(config_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config_ + "/tuvk-marovia-native").c_str(), 0700), 0);
    program_ = popwintest::startPopWin(false, {{"QT_QPA_PLATFORM", nullptr}, {"XDG_CONFIG_HOME", config_.c_str()}});
  }
  void TearDown() override {
    program_.reset();
    popwintest::removeDisplayRecord();
    unlink(kMachineSettings);
  }

  // The settings file of the user the pop-up runs for.
  std::string userSettings() const { return config_ + "/tuvk-marovia-native/config"; }
  testsupport::ScratchDir home_{"popwin-home"};
  std::string config_ = home_.file("config");

  std::unique_ptr<testdesktop::XSession> session_;
  std::unique_ptr<testsupport::ChildProcess> program_;
  // The UtilForUI calls take this flag by reference, so it has to be a variable and cannot be a
  // literal false.
  bool direct_ = false;
};

TEST_F(TipsOnDisplayTest, PressKeyTipsOpenAtTheirSizeAndCloseOnRequest) {
  struct Case {
    const char* name;
    std::function<int(UtilForUI&, bool&)> show;
    const char* size;
  };
  const Case cases[] = {
      {"PinConfirm-tries", [](UtilForUI& ui, bool& d) { return ui.showTipsForLastTwoTimes(2, d); }, "385x335"},
      {"PinConfirm-change", [](UtilForUI& ui, bool& d) { return ui.showTipsForChangePin(d); }, "385x315"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UtilForUI ui;
    // The call returns while the tip stays open, so it can run on the test's own thread, unlike
    // the message box calls further down.
    ASSERT_EQ(c.show(ui, direct_), 0);
    const std::string window = testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(popwintest::windowSize(window), c.size);
    popwintest::pressKey("Escape");  // swallowed
    // The key must neither close the tip nor end the program; the tip goes only when closeTips
    // asks for it.
    EXPECT_TRUE(popwintest::stillShown(kToolTitle, program_->pid()));
    popwintest::screenshot(c.name);
    // Taken before the request, so the two seconds below cover both the library's answer and the
    // disappearance of the window.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(ui.closeTips(direct_), 0);
    EXPECT_TRUE(goneWithin(kToolTitle, program_->pid(), 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2000));
    EXPECT_TRUE(program_->running());
  }
}

// A library that opened a tip and is gone: the next library's request is
// refused, the tip closes, and the request after that is served again.
TEST_F(TipsOnDisplayTest, AForeignRequestClosesTheTipAndIsRefused) {
  UtilForUI ui;
  ASSERT_EQ(ui.showTipsForLastTwoTimes(1, direct_), 0);
  ASSERT_FALSE(testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20).empty());
  // The pop-up still holds the tip for the first library, so this request gets the status 1 and
  // opens no PIN window.
  const popwintest::Reply refused = popwintest::exchange(popwintest::pinRequest('q', nullptr), false);
  EXPECT_EQ(refused.bytes, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(goneWithin(kToolTitle, program_->pid(), 1000));
  // Sent only after the tip has gone. The same request now opens a window, and its reply comes
  // after the click, so it is awaited in the background.
  auto reply = popwintest::exchangeLater(popwintest::pinRequest('q', nullptr), false);
  // Declared after reply and therefore destroyed before it: if an ASSERT leaves the test early,
  // the guard acts on the program while the pending exchange still exists.
  popwintest::EndProgramOnExit guard(*program_);
  const std::string window = testdesktop::WaitForWindow(kPinEntryTitle, program_->pid(), 20);
  ASSERT_FALSE(window.empty());
  // The point is x 342, y 143 inside the window. It depends on the layout, so moving the button
  // means changing these numbers.
  popwintest::clickAt(window, 300 + 42, 130 + 13);  // Cancel
  EXPECT_EQ(popwintest::awaitReply(reply, *program_).bytes, Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The captions cover a full-width colon, surrounding blanks and an ASCII colon, and the fourth has
// an empty name, so the screenshot shows how each form is displayed.
const char kTrade[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Trade><Fields><Field name=\"收款人：\">张三</Field>"
    "<Field name=\" 收款账号 \">6222 0000 1111 2222</Field><Field name=\"金额:\">1,000.00</Field>"
    "<Field name=\"\">hidden</Field></Fields></Trade>";

TEST_F(TipsOnDisplayTest, ConfirmationShowsTheRecordAndRemovesIt) {
  // The running pop-up reads them when the window opens.
  ASSERT_TRUE(testsupport::MoveInWhole(kMachineSettings, "{\n    \"Time\": 90\n}\n", 0644));
  // Both files hold a time-out, and they differ, so the screenshot shows which one the window
  // uses.
  ASSERT_TRUE(testsupport::MoveInWhole(userSettings(), "{\n    \"Time\": 30\n}\n", 0600));
  ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade));
  UtilForUI ui;
  ASSERT_EQ(ui.showTipsForLcdSignature(direct_), 0);
  const std::string window = testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(popwintest::windowSize(window), "391x556");
  // Checked while the window is still open: the record is removed when it is read, not when the
  // window closes.
  EXPECT_FALSE(popwintest::displayShmExists());
  EXPECT_FALSE(popwintest::displaySemExists());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the countdown has begun
  popwintest::screenshot("XmlShow");
  EXPECT_EQ(ui.closeTipsForLcdSignature(direct_), 0);
  EXPECT_TRUE(goneWithin(kToolTitle, program_->pid(), 1000));
  EXPECT_TRUE(program_->running());
}

TEST_F(TipsOnDisplayTest, ARecordWithFlagZeroStays) {
  popwintest::DisplayRecordLayout layout;
  layout.flag = 0;
  ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade, layout));
  UtilForUI ui;
  ASSERT_EQ(ui.showTipsForLcdSignature(direct_), 0);
  ASSERT_FALSE(testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20).empty());
  // The window opens and closes as usual although it took nothing from the record; the names are
  // checked only after that, so closing must not remove them either.
  EXPECT_EQ(ui.closeTipsForLcdSignature(direct_), 0);
  EXPECT_TRUE(goneWithin(kToolTitle, program_->pid(), 1000));
  EXPECT_TRUE(popwintest::displayShmExists());
  EXPECT_TRUE(popwintest::displaySemExists());
}

// The library waits at most 5 s for the window's answer; a semaphore held
// by someone else must not make it miss that.
TEST_F(TipsOnDisplayTest, AHeldSemaphoreStillOpensTheWindowInTime) {
  ASSERT_TRUE(popwintest::writeDisplayRecord(kTrade));
  sem_t* sem = sem_open("/tuvk_marovia_sem", 0);
  ASSERT_NE(sem, SEM_FAILED);
  ASSERT_EQ(sem_wait(sem), 0);
  UtilForUI ui;
  // EXPECT and not ASSERT, so that a failure still reaches the sem_post and sem_close below and
  // the semaphore is not left taken.
  EXPECT_EQ(ui.showTipsForLcdSignature(direct_), 0);
  EXPECT_FALSE(testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20).empty());
  sem_post(sem);
  sem_close(sem);
  EXPECT_EQ(ui.closeTipsForLcdSignature(direct_), 0);
  EXPECT_TRUE(popwintest::displayShmExists());
}

TEST_F(TipsOnDisplayTest, MessageBoxAnswersOkAndCancel) {
  popwintest::EndProgramOnExit guard(*program_);
  {
    // showPinRetryTimes returns only when the box has been answered, so it runs on another thread
    // while this one presses the key.
    auto result = std::async(std::launch::async, [this] { return UtilForUI().showPinRetryTimes(3, direct_); });
    ASSERT_FALSE(testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20).empty());
    popwintest::screenshot("msgDlg");
    popwintest::pressKey("Return");
    EXPECT_EQ(popwintest::awaitReply(result, *program_), 0);
  }
  {
    // Sent as a raw record to set bits 8 to 15 of the first word: 0x01E1 is the wrong-PIN text
    // 0xE1 with a Cancel button, and 3 is the number of tries left.
    auto reply = popwintest::exchangeLater(popwintest::request('v', 0x01E1, 3), false);
    ASSERT_FALSE(testdesktop::WaitForWindow(kToolTitle, program_->pid(), 20).empty());
    popwintest::pressKey("Escape");  // the box's Cancel
    EXPECT_EQ(popwintest::awaitReply(reply, *program_).bytes, Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

}  // namespace
