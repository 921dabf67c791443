// The real pop-up programs on a private X display with a window manager:
// a request from the key library's own pipe code, a user at the window
// (xdotool), and the reply the library receives. Screenshots of each window
// go to the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ByteArray.h"
#include "DisplayActions.h"
#include "PopWinRig.h"
#include "PopupRecords.h"
#include "UtilForUI.h"
#include "Window.h"
#include "XSession.h"

namespace {

using popwintest::Bytes;
using popwintest::exchangeLater;
using popwintest::pinRequest;
using popwintest::startPopWin;

// Window titles, used together with the program's process id to find a window on the display. The
// first three belong to the windows that requests open, the last two to the boxes of the first-PIN
// window: the question on Cancel and the message about a refused PIN.
const char kPinEntryTitle[] = "验证USBKey密码";
const char kFirstPinTitle[] = "设置USBKey密码";
const char kChangePinTitle[] = "修改USBKey密码";
const char kLeavingTitle[] = "温馨提示";
const char kMessageTitle[] = "Marovia证书管理工具（Tuvk）";

// The default platform (xcb) on the test's display.
const popwintest::Environment kOnDisplay = {{"QT_QPA_PLATFORM", nullptr}};

using popwintest::clickAt;
using popwintest::pressKey;
using popwintest::screenshot;
using popwintest::stillShown;
using popwintest::typeText;

// Gives each test its own display and window manager. The session is a member of the fixture, so
// it outlives the local objects of a test body, the started program among them.
class PopWinOnDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<testdesktop::XSession>(true);
    // A fatal failure in SetUp keeps the test body from running, so no program is started without
    // a display.
    ASSERT_TRUE(session_->ok()) << "no X display with a window manager";
  }
  std::unique_ptr<testdesktop::XSession> session_;
};

// The request waits for its answer in the background while this thread plays the user: it finds
// the window, clicks into the field, types, presses OK and only then collects the reply. Waiting
// for the reply first would block, since nobody would be at the window.
TEST_F(PopWinOnDisplayTest, PinEntryAnswersEachBuildsReply) {
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct-link build" : "plain build");
    auto program = startPopWin(direct, kOnDisplay);
    Bytes challenge;
    auto reply = exchangeLater(pinRequest('q', &challenge), direct);
    // Declared after the reply so that it is destroyed before it. When an ASSERT leaves the test
    // early, the program is dealt with first, and the pending exchange is not left waiting for a
    // user.
    popwintest::EndProgramOnExit guard(*program);
    const std::string window = testdesktop::WaitForWindow(kPinEntryTitle, program->pid(), 20);
    ASSERT_FALSE(window.empty());
    // The sums come to 270, 71 for the field and 162, 143 for OK, the points that later tests
    // write directly. A change to the form's layout has to be carried into all of them.
    clickAt(window, 150 + 20 + 100, 18 + 40 + 13);  // into the PIN field
    // For the plain build the ! is dropped and the X folded, so nine typed characters become the
    // eight of xyz98765. Abc123 becomes abc123, whose length 6 stands in bytes 1 and 9 of the
    // direct-link reply.
    typeText(direct ? "Abc123" : "Xy!z98765");
    if (!direct) screenshot("GetUserPin");
    clickAt(window, 120 + 42, 130 + 13);  // OK
    const popwintest::Reply got = popwintest::awaitReply(reply, *program);
    if (direct) {
      EXPECT_EQ(got.bytes, Bytes({0, 6, 0, 0, 0, 0, 0, 0, 0, 6, 'a', 'b', 'c', '1', '2', '3'}));
    } else {
      ASSERT_EQ(got.bytes.size(), 138u);
      EXPECT_EQ(Bytes(got.bytes.begin(), got.bytes.begin() + 10), Bytes({0, 128, 0, 0, 0, 0, 0, 0, 0, 128}));
      const Bytes block(got.bytes.begin() + 10, got.bytes.end());
      EXPECT_EQ(popwintest::libraryOpensPin(block, challenge), "xyz98765");
      EXPECT_EQ(popwintest::rawPinBlock(block), popwintest::expectedPinBlock(challenge, "xyz98765"));
    }
    EXPECT_TRUE(program->running());
  }
}

// Type u opens the same window as q, and the plain build answers it with the same 138-byte reply.
TEST_F(PopWinOnDisplayTest, TypeUOpensThePinEntryWindow) {
  auto program = startPopWin(false, kOnDisplay);
  Bytes challenge;
  auto reply = exchangeLater(pinRequest('u', &challenge), false);
  popwintest::EndProgramOnExit guard(*program);
  const std::string window = testdesktop::WaitForWindow(kPinEntryTitle, program->pid(), 20);
  ASSERT_FALSE(window.empty());
  clickAt(window, 270, 71);
  typeText("uuu111");
  clickAt(window, 162, 143);
  const popwintest::Reply got = popwintest::awaitReply(reply, *program);
  ASSERT_EQ(got.bytes.size(), 138u);
  EXPECT_EQ(popwintest::libraryOpensPin(Bytes(got.bytes.begin() + 10, got.bytes.end()), challenge), "uuu111");
}

TEST_F(PopWinOnDisplayTest, ARefusedRequestShowsNoWindow) {
  auto program = startPopWin(false, kOnDisplay);
  const Bytes full = pinRequest('q', nullptr);
  const Bytes wordB100 = popwintest::request('q', 0, 100, Bytes(100, 1));
  for (const Bytes& record : {wordB100, Bytes(full.begin(), full.begin() + 20)}) {
    // No user is needed for a refusal, so the exchange can run on this thread.
    const popwintest::Reply got = popwintest::exchange(record, false);
    EXPECT_EQ(got.bytes, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The reply is already in, so in the passing case this wait runs to its end; its limit is
    // therefore 1, against 20 where a window has to appear.
    EXPECT_TRUE(testdesktop::WaitForWindow(kPinEntryTitle, program->pid(), 1).empty());
  }
}

// Goes through the library's own call instead of a raw exchange, to see what status 2 becomes for
// a caller: the result 0x8101.
TEST_F(PopWinOnDisplayTest, CancelReachesTheLibraryAsRefused) {
  auto program = startPopWin(false, kOnDisplay);
  auto result = std::async(std::launch::async, [] {
    Bytes challenge;
    const Bytes record = pinRequest('q', &challenge);
    ByteArrayBuffer block(256);
    bool direct = false;
    // Skips the record's 9-byte header and passes the 144 bytes of payload alone.
    return UtilForUI().showUiForInputPin(ByteArray(record.data() + 9, 144), block, direct);
  });
  popwintest::EndProgramOnExit guard(*program);
  const std::string window = testdesktop::WaitForWindow(kPinEntryTitle, program->pid(), 20);
  ASSERT_FALSE(window.empty());
  clickAt(window, 300 + 42, 130 + 13);  // Cancel
  EXPECT_EQ(popwintest::awaitReply(result, *program), 0x8101);
}

TEST_F(PopWinOnDisplayTest, TheWindowManagerCannotCloseAPinWindow) {
  auto program = startPopWin(false, kOnDisplay);
  Bytes challenge;
  auto reply = exchangeLater(pinRequest('q', &challenge), false);
  popwintest::EndProgramOnExit guard(*program);
  const std::string window = testdesktop::WaitForWindow(kPinEntryTitle, program->pid(), 20);
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(testdesktop::RequestWindowClose(window));
  // Puts the focus into the PIN field, so the two keys below reach the window as a user's would.
  clickAt(window, 270, 71);
  pressKey("alt+F4");
  pressKey("Escape");
  EXPECT_TRUE(stillShown(kPinEntryTitle, program->pid()));
  // The PIN is typed only after the attempts to close the window, so the reply shows that it still
  // takes input and that nothing was sent before.
  typeText("still1");
  clickAt(window, 162, 143);
  const popwintest::Reply got = popwintest::awaitReply(reply, *program);
  ASSERT_EQ(got.bytes.size(), 138u);
  EXPECT_EQ(popwintest::libraryOpensPin(Bytes(got.bytes.begin() + 10, got.bytes.end()), challenge), "still1");
}

TEST_F(PopWinOnDisplayTest, FirstPinCancelAsksAndOkAnswersItsBlock) {
  auto program = startPopWin(false, kOnDisplay);
  // Declared ahead of the guard and outside both blocks, because one program serves the two
  // requests in turn and the guard has to go before whichever reply is pending.
  std::future<popwintest::Reply> reply;
  popwintest::EndProgramOnExit guard(*program);
  {
    reply = exchangeLater(pinRequest('s', nullptr), false);
    const std::string window = testdesktop::WaitForWindow(kFirstPinTitle, program->pid(), 20);
    ASSERT_FALSE(window.empty());
    screenshot("KeyInitDlg");
    clickAt(window, 230 + 40, 230 + 12);  // Cancel
    ASSERT_FALSE(testdesktop::WaitForWindow(kLeavingTitle, program->pid(), 20).empty());
    screenshot("KeyInitDlg-leaving");
    pressKey("Escape");  // the box's Cancel: back to the window
    EXPECT_TRUE(stillShown(kFirstPinTitle, program->pid()));
    // A wait of zero only looks: timeout means that the first Cancel has left the request
    // unanswered.
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clickAt(window, 230 + 40, 230 + 12);
    ASSERT_FALSE(testdesktop::WaitForWindow(kLeavingTitle, program->pid(), 20).empty());
    pressKey("Return");  // the box's OK
    EXPECT_EQ(popwintest::awaitReply(reply, *program).bytes, Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  {
    Bytes challenge;
    reply = exchangeLater(pinRequest('s', &challenge), false);
    const std::string window = testdesktop::WaitForWindow(kFirstPinTitle, program->pid(), 20);
    ASSERT_FALSE(window.empty());
    // The default PIN is refused with a message; the fields are emptied.
    clickAt(window, 285, 151);
    typeText("90817263");
    clickAt(window, 285, 191);
    typeText("90817263");
    clickAt(window, 90 + 40, 230 + 12);
    ASSERT_FALSE(testdesktop::WaitForWindow(kMessageTitle, program->pid(), 20).empty());
    screenshot("KeyInitDlg-default-pin");
    // Closes the message box, so that the clicks below reach the window again.
    pressKey("Return");
    // Nothing is deleted before typing, so the final check depends on the fields having been
    // emptied: a leftover 90817263 in front of first1 would make 14 characters, still an allowed
    // length, but another PIN.
    clickAt(window, 285, 151);
    typeText("First1");
    clickAt(window, 285, 191);
    typeText("first1");
    clickAt(window, 90 + 40, 230 + 12);
    const popwintest::Reply got = popwintest::awaitReply(reply, *program);
    ASSERT_EQ(got.bytes.size(), 138u);
    EXPECT_EQ(popwintest::libraryOpensPin(Bytes(got.bytes.begin() + 10, got.bytes.end()), challenge), "first1");
  }
}

// The three fields lie 40 apart: old PIN, new PIN, confirmation. New222 and new222 pass as equal
// because typing folds case, and both blocks are opened with the one challenge of the request.
TEST_F(PopWinOnDisplayTest, ChangePinAnswersBothBlocks) {
  auto program = startPopWin(false, kOnDisplay);
  Bytes challenge;
  auto reply = exchangeLater(pinRequest('r', &challenge), false);
  popwintest::EndProgramOnExit guard(*program);
  const std::string window = testdesktop::WaitForWindow(kChangePinTitle, program->pid(), 20);
  ASSERT_FALSE(window.empty());
  clickAt(window, 254, 101);
  typeText("old111");
  clickAt(window, 254, 141);
  typeText("New222");
  clickAt(window, 254, 181);
  typeText("new222");
  screenshot("ChangePinDlg");
  clickAt(window, 80 + 40, 220 + 12);
  const popwintest::Reply got = popwintest::awaitReply(reply, *program);
  ASSERT_EQ(got.bytes.size(), 268u);
  EXPECT_EQ(Bytes(got.bytes.begin(), got.bytes.begin() + 10), Bytes({0, 128, 0, 0, 0, 128, 0, 0, 0, 128}));
  // The length byte of the second block, between the old PIN's block at 10 to 137 and the new
  // one's at 139 to 266; the 0 at 267 ends the reply.
  EXPECT_EQ(got.bytes[138], 128);
  EXPECT_EQ(got.bytes[267], 0);
  EXPECT_EQ(popwintest::libraryOpensPin(Bytes(got.bytes.begin() + 10, got.bytes.begin() + 138), challenge), "old111");
  EXPECT_EQ(popwintest::libraryOpensPin(Bytes(got.bytes.begin() + 139, got.bytes.begin() + 267), challenge), "new222");
}

}  // namespace
