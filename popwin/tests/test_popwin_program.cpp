// The real pop-up programs without windows on screen (Qt's offscreen
// platform): start, single instance, pipes, and the requests that are
// answered at once. Each case runs in private namespaces (own /tmp and PID
// namespace), so the fixed pipe names and pidof see only this test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "PopWinRig.h"
#include "PopupFifo.h"
#include "PopupPipe.h"
#include "PopupRecords.h"
#include "TestSupport.h"
#include "Wait.h"

namespace {

using popwintest::Bytes;
using popwintest::exchange;
using popwintest::request;
using popwintest::startPopWin;

const popwintest::Environment kOffscreen = {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", nullptr}};

unsigned char statusOf(const popwintest::Reply& reply) { return reply.bytes.empty() ? 0xFF : reply.bytes[0]; }

TEST(PopWinProgramTest, RequestsWithoutAWindowAreAnsweredAtOnce) {
  auto program = startPopWin(false, kOffscreen);
  struct Case {
    const char* name;
    Bytes record;
    unsigned char status;
  };
  const Case cases[] = {
      {"close request, no window open", request(0xA3, 0, 0), kPopStatusDone},
      {"PIN entry with word B 100", request('q', 0, 100, Bytes(100, 0x11)), kPopStatusFailed},
      {"PIN entry record of 20 bytes", request('q', 0, 144, Bytes(11, 0x11)), kPopStatusFailed},
      {"first PIN with word B 143", request('s', 0, 143, Bytes(143, 0x11)), kPopStatusFailed},
      {"change PIN with word B 0", request('r', 0, 0), kPopStatusFailed},
      {"general tip", request(0xA1, 5, 0), kPopStatusFailed},
      {"unknown type", request(0x55, 0, 0), kPopStatusFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const popwintest::Reply reply = exchange(c.record, false);
    ASSERT_GT(reply.sent, 0);
    ASSERT_EQ(reply.received, static_cast<int>(kPopStatusReplyLength));
    EXPECT_EQ(reply.bytes, Bytes({c.status, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  EXPECT_TRUE(program->running());
}

TEST(PopWinProgramTest, ARequestWhoseLastByteIsZeroIsTakenWhole) {
  auto program = startPopWin(false, kOffscreen);
  // 16 bytes with no padding: the last decrypted byte 0 removes nothing.
  const Bytes wire = testsupport::OpensslSm4EncryptBlocks(request(0xA3, 0, 0, Bytes(7, 0)), TUVK_POPUP_CHANNEL_KEY);
  ASSERT_EQ(wire.size(), 16u);
  const int fd = openOwnFifo(kPopupRequestPipe, O_WRONLY);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(write(fd, wire.data(), wire.size()), 16);
  close(fd);
  unsigned char reply[kPopReplyMax];
  ASSERT_EQ(pipRecvMsg(reply, sizeof reply, false, ReplyWait::kBounded), 10);
  EXPECT_EQ(reply[0], kPopStatusDone);

  // What does not decrypt stays unanswered, and the program reads on.
  const int again = openOwnFifo(kPopupRequestPipe, O_WRONLY);
  ASSERT_NE(again, -1);
  ASSERT_EQ(write(again, wire.data(), 15), 15);  // not whole blocks
  close(again);
  EXPECT_EQ(pipRecvMsg(reply, sizeof reply, false, ReplyWait::kBounded), -1);
  EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), false)), kPopStatusDone);
}

TEST(PopWinProgramTest, ASecondStartEndsAndTheTwoBuildsRunSideBySide) {
  auto first = startPopWin(false, kOffscreen);
  ASSERT_TRUE(first->running());
  auto second = startPopWin(false, kOffscreen, false);
  EXPECT_EQ(second->wait(10000), 0);
  auto direct = startPopWin(true, kOffscreen);
  auto directAgain = startPopWin(true, kOffscreen, false);
  EXPECT_EQ(directAgain->wait(10000), 0);
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(direct->running());
  EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), false)), kPopStatusDone);
  EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), true)), kPopStatusDone);
}

// Two pop-ups of a build started at the same moment (as two processes that
// load a key library at once start them) find each other: one of them ends,
// the other stays and answers.
TEST(PopWinProgramTest, OfTwoStartedAtOnceOneStays) {
  for (bool directLink : {false, true}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(directLink ? "direct-link" : "plain") + " round " + std::to_string(round));
      auto one = startPopWin(directLink, kOffscreen, false);
      auto other = startPopWin(directLink, kOffscreen, false);
      const bool oneEnded = testdesktop::WaitUntil([&] { return !one->running() || !other->running(); }, 20);
      ASSERT_TRUE(oneEnded) << "both stay";
      testsupport::ChildProcess& ended = one->running() ? *other : *one;
      testsupport::ChildProcess& stays = one->running() ? *one : *other;
      EXPECT_EQ(ended.wait(0), 0);
      ASSERT_TRUE(stays.running()) << "both ended";
      testdesktop::WaitUntil([&] { return access(popupRequestPipe(directLink), F_OK) == 0; }, 20);
      EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), directLink)), kPopStatusDone);
      EXPECT_TRUE(stays.running());
      stays.kill();
    }
  }
}

TEST(PopWinProgramTest, AQtPlatformAlreadySetStays) {
  // Without a display the default platform (xcb) cannot start: the program
  // ends with 1 (not Qt's abort); the set platform serves.
  auto defaultPlatform = startPopWin(false, {{"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", nullptr}}, false);
  EXPECT_EQ(defaultPlatform->wait(20000), 1);
  EXPECT_NE(access(kPopupRequestPipe, F_OK), 0);
  auto offscreen = startPopWin(false, kOffscreen);
  EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), false)), kPopStatusDone);
}

TEST(PopWinProgramTest, EndsAboutASecondAfterTheLibraryStopsReading) {
  auto program = startPopWin(false, kOffscreen);
  const Bytes record = request(0xA3, 0, 0);
  ASSERT_GT(pipSendMsg(record.data(), static_cast<int>(record.size()), false), 0);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(program->wait(10000), 0);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GT(took, std::chrono::milliseconds(800));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(PopWinProgramTest, ANameTakenByAnythingElseEndsTheProgramAndStays) {
  for (const char* path : {kPopupReplyPipe, kPopupRequestPipe}) {
    SCOPED_TRACE(path);
    unlink(kPopupReplyPipe);
    unlink(kPopupRequestPipe);
    testsupport::WriteAll(path, std::string("not a pipe"));
    auto program = startPopWin(false, kOffscreen, false);
    EXPECT_EQ(program->wait(20000), 1);
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testsupport::ReadAll(path), "not a pipe");
    unlink(path);
  }
}

TEST(PopWinProgramTest, PipesAreThisUsersOnlyAndAVanishedPipeIsMadeAgain) {
  ASSERT_EQ(mkfifo(kPopupReplyPipe, 0666), 0);
  ASSERT_EQ(chmod(kPopupReplyPipe, 0666), 0);
  auto program = startPopWin(false, kOffscreen);
  for (const char* path : {kPopupReplyPipe, kPopupRequestPipe}) {
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  ASSERT_EQ(unlink(kPopupRequestPipe), 0);
  ASSERT_EQ(checkPipFile(), 0);  // the library makes its pipes again
  EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), false)), kPopStatusDone);
  ASSERT_EQ(unlink(kPopupRequestPipe), 0);
  // Left alone, the program makes it itself.
  EXPECT_TRUE(testdesktop::WaitUntil([] { return access(kPopupRequestPipe, F_OK) == 0; }, 5));
  EXPECT_EQ(statusOf(exchange(request(0xA3, 0, 0), false)), kPopStatusDone);
}

}  // namespace
