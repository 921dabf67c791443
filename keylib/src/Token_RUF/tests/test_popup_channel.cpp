/*
 * Drives the host side of the PIN pop-up channel against PopupDouble, a pop-up whose answers are
 * scripted as JSON steps. A test starts the double, sends requests through UtilForUI over named
 * pipes, then checks the return code, the output buffers and the requests the double recorded. PIN
 * blocks that come back go to getPlainPIN with the challenge of their own request. The pipes are
 * shared state on disk, so the fixture removes them before and after a test. Later tests cover
 * which processes count as a running pop-up, who owns the pipes, and the padding and encryption of
 * records.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceHandle.h"
#include "Hex.h"
#include "PinBlock.h"
#include "PerUserName.h"
#include "PinKeyPair.h"
#include "PopupDouble.h"
#include "PopupPipe.h"
#include "TestSupport.h"
#include "UKeyError.h"
#include "UKeyPin.h"
#include "UtilForUI.h"
#include "softAlgorithm.h"

namespace {

std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

// The PIN request payload: a fresh challenge and the transport modulus,
// least significant byte first.
ByteArray pinPayload(ByteArray& challenge) {
  // The challenge goes back to the caller as well as into the payload, because getPlainPIN needs
  // the same 16 bytes later to accept the block.
  ByteArrayBuffer random(16);
  GenRandomByLength(16, random);
  challenge = random.toByteArray();
  ByteArray modulus(PinPairStaic::get().modulus, 128);
  return challenge + modulus.reverse();
}

// getPlainPIN reads the private half of the transport pair from a device handle. Copying the
// static pair into an empty handle lets a block be opened with no key connected.
DeviceHandle handleWithTransportKey() {
  DeviceHandle handle;
  PinPairStaic::get().copyTo(handle.pinKeyPair);
  return handle;
}

// Both hooks clean up: SetUp removes pipes that an earlier aborted run may have left, and TearDown
// removes those made by the test, so no test meets another one's pipes or modes.
class PopupChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { removePopupPipes(); }
  void TearDown() override { removePopupPipes(); }
};

TEST_F(PopupChannelTest, PinEntryBlockOpensToTheSamePin) {
  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": "12345678"}])", false);
  ASSERT_TRUE(popup.started());
  ByteArray challenge;
  ByteArrayBuffer block(256);
  bool direct = false;
  // The block comes back still encrypted, 128 bytes for the 1024-bit transport modulus. The PIN
  // shows only once getPlainPIN has opened it.
  ASSERT_EQ(UtilForUI().showUiForInputPin(pinPayload(challenge), block, direct), 0);
  EXPECT_EQ(block.length(), 128u);
  EXPECT_EQ(popup.finish(), 0);
  const std::vector<std::string> requests = popup.requests();
  ASSERT_EQ(requests.size(), 1u);
  // 113 is the character code of 'q'. The second word is the payload size, 16 challenge bytes plus
  // 128 modulus bytes, which makes 144. The record is nine bytes longer than its payload: 144 + 9
  // = 153.
  EXPECT_NE(requests[0].find("\"type\": 113"), std::string::npos);
  EXPECT_NE(requests[0].find("\"b\": 144"), std::string::npos);
  EXPECT_NE(requests[0].find("\"length\": 153"), std::string::npos);

  UKeyPin pin;
  pin.setPopupBlock(block.toByteArray(), challenge, 8);
  ByteArray plain;
  ASSERT_EQ(getPlainPIN(handleWithTransportKey(), pin, plain), 0);
  EXPECT_EQ(str(plain), "12345678");
}

// The rows hold the limits of getPlainPIN: 6 and 16 characters pass, 5 and 17 fail, and so does a
// block made for a different challenge. A refusal must also leave the output empty.
TEST_F(PopupChannelTest, RefusedPinBlocksTable) {
  struct Case {
    const char* name;
    std::string entry;
    int result;
    const char* plain;
  };
  const Case cases[] = {
      {"wrong challenge", R"("pin": "12345678", "challenge": "00112233445566778899aabbccddeeff")", -1, ""},
      {"five characters", R"("pin": "12345")", -1, ""},
      {"seventeen characters", R"("pin": "12345678901234567")", -1, ""},
      {"sixteen characters", R"("pin": "1234567890123456")", 0, "1234567890123456"},
      {"six characters", R"("pin": "123456")", 0, "123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupDouble popup(std::string(R"([{"expect": "q", "reply": "pin", )") + c.entry + "}]", false);
    ASSERT_TRUE(popup.started());
    ByteArray challenge;
    ByteArrayBuffer block(256);
    bool direct = false;
    // The request itself succeeds in the refused rows too. The channel checks only the framing of
    // the reply, and the contents are judged when the block is opened.
    ASSERT_EQ(UtilForUI().showUiForInputPin(pinPayload(challenge), block, direct), 0);
    UKeyPin pin;
    // The last argument is 0 in all rows, yet the 6 and 16 character PINs come out whole, so the
    // length of the opened PIN is taken from the block and not from this number.
    pin.setPopupBlock(block.toByteArray(), challenge, 0);
    ByteArray plain;
    EXPECT_EQ(getPlainPIN(handleWithTransportKey(), pin, plain), c.result);
    EXPECT_EQ(str(plain), c.plain);
    EXPECT_EQ(popup.finish(), 0);
  }
}

// Output buffers start with stale bytes, so a failure that leaves them
// filled is seen.
ByteArrayBuffer staleBuffer(unsigned capacity) {
  ByteArrayBuffer buffer(capacity);
  buffer.append(ByteArray(0x5A, 40));
  return buffer;
}

// Each row sends one request and gets one crafted reply, which pins down how the three PIN
// requests treat status codes, word sizes, the length byte, short records and overlong ones. On
// failure the buffers must come back empty, not with their old contents.
TEST_F(PopupChannelTest, ReplyRulesTable) {
  // Reply records: status, word A, word B, length byte, block.
  const std::string block128(256, 'a');  // 128 bytes as hex
  const std::string blockB128(256, 'b');
  // Read as hex: status 00, word A 80000000 which is 128 with the low byte first, word B 0, then
  // length byte 80, again 128. That is a 10-byte head, and the block follows it.
  const std::string pinHead = "00800000000000000080";
  // Here word B is 128 as well. The final 80 is the length byte of block A. Block B brings its own
  // length byte, which the rows put between the two blocks.
  const std::string changeHead = "00800000008000000080";
  // Head, block and tail make 10 + 128 + 300 = 438 bytes, well over 256, while the block itself
  // ends at byte 138 and so survives the cut.
  const std::string tail(600, 'e');        // 300 bytes beyond the PIN buffer's 256
  // Head, block A, length byte, block B and tail make 10 + 128 + 1 + 128 + 900 = 1167 bytes, over
  // 1024. Both blocks end by byte 267 and stay whole.
  const std::string longTail(1800, 'e');   // 900 bytes beyond the change-PIN buffer's 1024
  struct Case {
    const char* name;
    const char* type;
    bool direct;
    std::string reply;
    int result;
    std::string blockA;  // hex of what the first buffer holds afterwards
    std::string blockB;
  };
  // The same status means different things per request: 2 cancels "q" and "r", 1 cancels "s", but
  // 1 on "q" is a bad reply. An overlong reply is an error only if the cut reaches into the block:
  // the direct row claims 250 bytes after a 10-byte head, 260 in all, so its last four are lost.
  // The row with word B 64 is consistent in itself, with length byte 40 and 64 bytes of data, and
  // is refused for its size with a different code.
  const Case cases[] = {
      {"pin cancelled", "q", false, R"("reply": "status", "status": 2)", UKEY_CANCELLED, "", ""},
      {"pin failed", "q", false, R"("reply": "status", "status": 1)", UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin length byte differs", "q", false, R"("reply": "raw", "record": "0080000000000000007f)" + block128 + "\"",
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin block cut short", "q", false, R"("reply": "raw", "record": "00800000000000000080aaaa")",
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin block of 64", "q", false,
       R"("reply": "raw", "record": "00400000000000000040)" + block128.substr(0, 128) + "\"", UKEY_BAD_POPUP_REPLY,
       "", ""},
      {"pin reply longer than its buffer is cut and taken", "q", false,
       R"("reply": "raw", "record": ")" + pinHead + block128 + tail + "\"", 0, block128, ""},
      {"direct pin block reaching beyond the cut", "q", true,
       R"("reply": "raw", "record": "00fa00000000000000fa)" + std::string(500, '3') + "\"", UKEY_BAD_POPUP_REPLY, "",
       ""},
      {"direct pin empty", "q", true, R"("reply": "raw", "record": "00000000000000000000")", -1, "", ""},
      {"first pin cancelled", "s", false, R"("reply": "status", "status": 1)", UKEY_CANCELLED, "", ""},
      {"first pin reply longer than its buffer is cut and taken", "s", false,
       R"("reply": "raw", "record": ")" + pinHead + block128 + tail + "\"", 0, block128, ""},
      {"change pin word B 64", "r", false,
       R"("reply": "raw", "record": "00800000004000000080)" + block128 + "40" + block128.substr(0, 128) + "\"",
       UKEY_BAD_DATA, "", ""},
      {"change pin length byte differs", "r", false,
       R"("reply": "raw", "record": ")" + changeHead + block128 + "7f" + blockB128 + "\"", UKEY_BAD_POPUP_REPLY, "",
       ""},
      {"change pin block B cut short", "r", false,
       R"("reply": "raw", "record": ")" + changeHead + block128 + "80" + blockB128.substr(0, 128) + "\"",
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin ends before block B", "r", false, R"("reply": "raw", "record": ")" + changeHead + block128 + "\"",
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin cancelled", "r", false, R"("reply": "status", "status": 2)", UKEY_CANCELLED, "", ""},
      {"change pin reply longer than its buffer is cut and taken", "r", false,
       R"("reply": "raw", "record": ")" + changeHead + block128 + "80" + blockB128 + longTail + "\"", 0,
       block128, blockB128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupDouble popup(std::string(R"([{"expect": ")") + c.type + "\", " + c.reply + "}]", c.direct);
    ASSERT_TRUE(popup.started());
    ByteArray challenge;
    // Both buffers get stale bytes for all request types, but only "r" is given the second one.
    // For "q" and "s" it keeps its stale contents, which is why its check further down depends on
    // the type.
    ByteArrayBuffer a = staleBuffer(256), b = staleBuffer(256);
    bool direct = c.direct;
    UtilForUI ui;
    int rc = 0;
    if (std::string(c.type) == "q") rc = ui.showUiForInputPin(pinPayload(challenge), a, direct);
    if (std::string(c.type) == "s") rc = ui.showUiForChangeInitPin(pinPayload(challenge), a, direct);
    if (std::string(c.type) == "r") rc = ui.showUiForChangePin(pinPayload(challenge), a, b, direct);
    EXPECT_EQ(rc, c.result);
    const ByteArray gotA = a.toByteArray(), gotB = b.toByteArray();
    EXPECT_EQ(testsupport::ToHex(gotA.data(), gotA.length()), c.blockA);
    if (std::string(c.type) == "r") {
      EXPECT_EQ(testsupport::ToHex(gotB.data(), gotB.length()), c.blockB);
    }
    EXPECT_EQ(popup.finish(), 0);
  }
}

// Both blocks answer one request and are therefore bound to the same challenge. Different PINs of
// different lengths are used so that swapped blocks would be noticed.
TEST_F(PopupChannelTest, ChangePinGivesBothBlocks) {
  PopupDouble popup(R"([{"expect": "r", "reply": "change", "old": "111111", "new": "22222222"}])", false);
  ASSERT_TRUE(popup.started());
  ByteArray challenge;
  ByteArrayBuffer oldBlock(256), newBlock(256);
  bool direct = false;
  ASSERT_EQ(UtilForUI().showUiForChangePin(pinPayload(challenge), oldBlock, newBlock, direct), 0);
  UKeyPin oldPin, newPin;
  oldPin.setPopupBlock(oldBlock.toByteArray(), challenge, 6);
  newPin.setPopupBlock(newBlock.toByteArray(), challenge, 8);
  ByteArray plain;
  ASSERT_EQ(getPlainPIN(handleWithTransportKey(), oldPin, plain), 0);
  EXPECT_EQ(str(plain), "111111");
  ASSERT_EQ(getPlainPIN(handleWithTransportKey(), newPin, plain), 0);
  EXPECT_EQ(str(plain), "22222222");
  EXPECT_EQ(popup.finish(), 0);
}

// The script order must match the order of the calls below. An answer of 1 to the last-tries tip
// means the user cancelled, whereas the same answer to the retry count message is ignored.
TEST_F(PopupChannelTest, TipsAndMessages) {
  PopupDouble popup(R"([{"expect": "w", "reply": "status", "status": 0},
                        {"expect": "a3", "reply": "status", "status": 0},
                        {"expect": "t", "reply": "status", "status": 1},
                        {"expect": "t", "reply": "status", "status": 0},
                        {"expect": "a3", "reply": "status", "status": 0},
                        {"expect": "v", "reply": "status", "status": 1}])",
                    false);
  ASSERT_TRUE(popup.started());
  UtilForUI ui;
  bool direct = false;
  EXPECT_EQ(ui.showTipsForLcdSignature(direct), 0);
  EXPECT_EQ(ui.closeTipsForLcdSignature(direct), 0);
  EXPECT_EQ(ui.showTipsForLastTwoTimes(2, direct), UKEY_CANCELLED);
  EXPECT_EQ(ui.showTipsForChangePin(direct), 0);
  EXPECT_EQ(ui.closeTips(direct), 0);
  EXPECT_EQ(ui.showPinRetryTimes(3, direct), 0);  // the answer does not matter
  EXPECT_EQ(popup.finish(), 0);
  const std::vector<std::string> requests = popup.requests();
  ASSERT_EQ(requests.size(), 6u);
  // Words: w (0, 1), A3 (0, 1), t (0, tries), t (1, 0), A3 (0, 0), v (0xE1, tries); 10-byte records.
  const char* expected[6][2] = {{"\"a\": 0,", "\"b\": 1,"}, {"\"a\": 0,", "\"b\": 1,"}, {"\"a\": 0,", "\"b\": 2,"},
                                {"\"a\": 1,", "\"b\": 0,"}, {"\"a\": 0,", "\"b\": 0,"}, {"\"a\": 225,", "\"b\": 3,"}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(requests[i]);
    EXPECT_NE(requests[i].find(expected[i][0]), std::string::npos);
    EXPECT_NE(requests[i].find(expected[i][1]), std::string::npos);
    EXPECT_NE(requests[i].find("\"length\": 10"), std::string::npos);
  }
}

// On the direct link the reply carries the PIN characters themselves, so the buffer is compared
// with the PIN right away and getPlainPIN is not involved.
TEST_F(PopupChannelTest, DirectLinkKeyUsesItsOwnPairAndGetsThePin) {
  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": "87654321"}])", true);
  ASSERT_TRUE(popup.started());
  ByteArray challenge;
  ByteArrayBuffer block(256);
  bool direct = true;
  ASSERT_EQ(UtilForUI().showUiForInputPin(pinPayload(challenge), block, direct), 0);
  EXPECT_EQ(str(block.toByteArray()), "87654321");
  EXPECT_EQ(popup.finish(), 0);
  struct stat st;
  // The pipe is looked up while the fixture has not yet removed it. Its own name shows that the
  // request did not travel over the plain pair.
  EXPECT_NE(stat("/tmp/tuvk_marovia_fifow_DEZO", &st), -1);
}

TEST_F(PopupChannelTest, WithoutAPopupTheRequestFailsWithinItsBound) {
  UtilForUI ui;
  bool direct = false;
  ByteArray challenge;
  ByteArrayBuffer block(256);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ui.showUiForInputPin(pinPayload(challenge), block, direct), UKEY_POPUP_FAILED);
  EXPECT_EQ(ui.showTipsForLcdSignature(direct), UKEY_POPUP_FAILED);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // Two requests run into the open timeout one after the other, hence twice the limit. The further
  // 2 seconds are slack for a slow machine, and the cast above drops fractions of a second.
  EXPECT_LE(seconds.count(), 2 * kPopupOpenTimeoutMs / 1000 + 2);
  // The plain pair was made, owner-only.
  struct stat st;
  // lstat does not follow links, so a symbolic link at this name would fail the S_ISFIFO check
  // even if it led to a pipe.
  ASSERT_EQ(lstat(fifo_namew, &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A pop-up takes the PIN request and goes away without an answer: the
// request fails soon after.
void expectAbandonedRequestEnds() {
  PopupDouble popup(R"([{"expect": "q", "reply": "none"}])", false);
  ASSERT_TRUE(popup.started());
  ByteArray challenge;
  ByteArrayBuffer block(256);
  bool direct = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UtilForUI().showUiForInputPin(pinPayload(challenge), block, direct), UKEY_POPUP_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(popup.finish(), 0);
}

TEST_F(PopupChannelTest, PopupThatGoesAwayEndsTheWait) { expectAbandonedRequestEnds(); }

// A sleeping process that carries the pop-up's program name, run as the
// given user.
class NamedProcess {
 public:
  NamedProcess(const char* name, uid_t uid) {
    pid_ = fork();
    if (pid_ == 0) {
      // The group goes first, because after the user id is given up the process may no longer
      // change its group. Without the rights for either step the child leaves with 126 and
      // running() stays false.
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
      // The first argument becomes the start of the command line in /proc, so the sleep program
      // appears there under the given name. "30" is its real argument.
      char* const argv[] = {const_cast<char*>(name), const_cast<char*>("30"), nullptr};
      execv("/bin/sleep", argv);
      // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
      // from the test process, which would otherwise run or appear twice.
      _exit(127);
    }
    // Running once its command line carries the name.
    const std::string file = "/proc/" + std::to_string(pid_) + "/cmdline";
    // Between fork and execv the child still shows the test's own command line, hence the polling,
    // every 10 ms for about 5 seconds at most. A failed fork leaves pid_ negative and skips the
    // loop.
    for (int waited = 0; pid_ > 0 && waited < 5000; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has just been reaped here. Resetting pid_ keeps the destructor from signalling
        // a number the system may have given to another process.
        pid_ = -1;
        break;
      }
      // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
      // the command line, a zero byte and the argument, is ignored.
      if (testsupport::ReadAll(file).rfind(name, 0) == 0) {
        running_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~NamedProcess() {
    // The check matters: kill with -1 would signal every process the caller is allowed to reach.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same process id, and two destructors would kill and wait for one child.
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

const uid_t kOtherUser = 65534;

TEST_F(PopupChannelTest, OnlyThisUsersPopupCounts) {
  if (geteuid() == kOtherUser) GTEST_SKIP() << "runs as the other user";
  EXPECT_EQ(popupPresence(false), PopupPresence::kNotRunning);
  {
    NamedProcess mine("TUVKMAROVIAPopWin", geteuid());
    ASSERT_TRUE(mine.running());
    EXPECT_EQ(popupPresence(false), PopupPresence::kRunning);
    EXPECT_EQ(popupPresence(true), PopupPresence::kNotRunning);
  }
  NamedProcess other("TUVKMAROVIAPopWin", kOtherUser);
  if (!other.running()) GTEST_SKIP() << "cannot run a process as another user";
  EXPECT_EQ(popupPresence(false), PopupPresence::kNotRunning);
}

// Without a readable process list nothing can be told: the PIN wait keeps
// waiting for the user, the load hook starts the pop-ups.
TEST_F(PopupChannelTest, AnUnreadableProcessListTellsNothing) {
  NamedProcess mine("TUVKMAROVIAPopWin", geteuid());
  ASSERT_TRUE(mine.running());
  // The child's result is its exit status: 3 says that /proc stayed readable, 1 that an answer was
  // wrong. Keeping them apart stops a failed preparation from passing for a wrong answer.
  const int status = testsupport::RunInChild([] {
    if (!testsupport::MakeProcUnreadable()) return 3;
    return popupPresence(false) == PopupPresence::kUnknown && popupPresence(true) == PopupPresence::kUnknown ? 0 : 1;
  });
  ASSERT_NE(status, 3) << "/proc could not be made unreadable";
  EXPECT_EQ(status, 0);
}

// The PIN wait's own answer to "cannot tell": a user who takes longer than
// several liveness checks still gets the PIN through.
TEST_F(PopupChannelTest, PinWaitOutlastsAnUnreadableProcessList) {
  // The double is started before the child process and stays with the parent, which can therefore
  // still ask it for its record afterwards. The 1.6 second delay plays the slow user.
  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": "12345678", "delay": 1.6}])", false);
  ASSERT_TRUE(popup.started());
  const int status = testsupport::RunInChild([] {
    if (!testsupport::MakeProcUnreadable()) return 3;
    ByteArray challenge;
    ByteArrayBuffer block(256);
    bool direct = false;
    const int rc = UtilForUI().showUiForInputPin(pinPayload(challenge), block, direct);
    return rc == 0 && block.length() == 128u ? 0 : 1;
  });
  ASSERT_NE(status, 3) << "/proc could not be made unreadable";
  EXPECT_EQ(status, 0) << "the PIN wait ended while the pop-up's presence could not be told";
  EXPECT_EQ(popup.finish(), 0);
  // Exactly one "q" must have arrived: the wait went on with the first request and did not send it
  // again.
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
}

// Another user's pop-up cannot answer on this user's pipes, so it must not
// keep the wait going once ours has gone.
TEST_F(PopupChannelTest, AnotherUsersPopupDoesNotHoldTheWait) {
  NamedProcess other("TUVKMAROVIAPopWin", kOtherUser);
  if (geteuid() == kOtherUser || !other.running()) GTEST_SKIP() << "cannot run a process as another user";
  expectAbandonedRequestEnds();
}

TEST_F(PopupChannelTest, PipeNamesThatAreNotOurPipesAreLeftAlone) {
  {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // checkPipFile looks at the name.
    std::ofstream(fifo_namew) << "not a pipe";
  }
  EXPECT_EQ(checkPipFile(), -1);
  bool direct = false;
  EXPECT_EQ(UtilForUI().closeTips(direct), UKEY_POPUP_FAILED);
  std::ifstream in(fifo_namew);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "not a pipe");
  unlink(fifo_namew);

  // The name has to be free again for symlink to succeed. A link is refused as such, whatever it
  // points to.
  ASSERT_EQ(symlink("/tmp/elsewhere-pipe", fifo_namew), 0);
  EXPECT_EQ(checkPipFile(), -1);
  unlink(fifo_namew);

  ASSERT_EQ(mkfifo(fifo_namer, 0666), 0);
  // mkfifo applies the umask, so with 022 the mode 0666 would turn into 0644. chmod sets the wide
  // mode the test wants.
  chmod(fifo_namer, 0666);
  EXPECT_EQ(checkPipFile(), 0);
  struct stat st;
  ASSERT_EQ(lstat(fifo_namer, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // one open to others is made anew
}

// Another user's pipes at both the fixed and the fallback name of both
// pairs: without a runtime folder a PIN request fails at once with the
// pop-up failure (the other user's pipes are never opened, nothing waits);
// with the user's runtime folder the channel meets there and works.
TEST_F(PopupChannelTest, AnotherUsersPipesAtBothNamesFailTheRequestElseTheRuntimeFolderServes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's pipes and a runtime folder";
  std::vector<std::string> taken;
  // Four fixed names with two forms each give eight pipes. They are open to everybody through mode
  // 0666, so a refusal has to come from their owner and not from missing access rights.
  for (const char* fixed : {fifo_namew, fifo_namer, fifo_namew_DEZO, fifo_namer_DEZO}) {
    for (const std::string& name : {std::string(fixed), std::string(fixed) + ".0"}) {
      unlink(name.c_str());
      ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
      ASSERT_EQ(chown(name.c_str(), kOtherUser, kOtherUser), 0);
      ASSERT_EQ(chmod(name.c_str(), 0666), 0);
      taken.push_back(name);
    }
  }
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct-link pair" : "plain pair");
    bool directLink = direct;
    ByteArray challenge;
    ByteArrayBuffer block(256);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UtilForUI().showUiForInputPin(pinPayload(challenge), block, directLink), UKEY_POPUP_FAILED);
    // Half a second leaves no room for a wait on the pipes: the request must give up as soon as it
    // finds no name it may use.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  for (const std::string& name : taken) {
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    // The owner is unchanged, so the failed requests did not replace the foreign pipes with their
    // own.
    EXPECT_EQ(st.st_uid, kOtherUser) << name;
  }

  // The assertion fails if the folder already exists. So the remove_all at the end deletes only
  // what was created from here on.
  ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
  EXPECT_EQ(PerUserPath(fifo_namew), "/run/user/0/tuvk_marovia_fifow");
  {
    PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": "12345678"}])", false);
    ASSERT_TRUE(popup.started());
    ByteArray challenge;
    ByteArrayBuffer block(256);
    bool direct = false;
    EXPECT_EQ(UtilForUI().showUiForInputPin(pinPayload(challenge), block, direct), 0);
    EXPECT_EQ(block.length(), 128u);
    EXPECT_EQ(popup.finish(), 0);
  }
  removePopupPipes();
  std::filesystem::remove_all("/run/user/0");
  for (const std::string& name : taken) unlink(name.c_str());
}

// The framing against libcrypto's SM4.
TEST(PopupFramingTest, PaddingAndEncryptionTable) {
  struct Case {
    int length;
    int wire;
    unsigned char pad;
  };
  unsigned char key[16];
  std::memcpy(key, GetSM4Key(), 16);
  for (const Case& c : {Case{153, 160, 7}, Case{10, 16, 6}, Case{16, 32, 16}, Case{0, 16, 16}}) {
    SCOPED_TRACE(c.length);
    unsigned char record[256];
    for (int i = 0; i < c.length; ++i) record[i] = static_cast<unsigned char>(i * 7);
    unsigned char wire[4096];
    int wireLength = 0;
    ASSERT_EQ(msg_Encrypt(wire, &wireLength, record, c.length), 0);
    ASSERT_EQ(wireLength, c.wire);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char plain[4096];
    int n = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr), 1);
    // With libcrypto's own padding off, the padding bytes stay in the output and can be checked.
    // DecryptUpdate then delivers all blocks at once, so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, plain, &n, wire, wireLength), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(n, c.wire);
    EXPECT_EQ(std::memcmp(plain, record, static_cast<std::size_t>(c.length)), 0);
    for (int i = c.length; i < c.wire; ++i) EXPECT_EQ(plain[i], c.pad);

    unsigned char back[4096];
    // Goes in as the capacity of the buffer and comes out as the length without padding.
    int backLength = sizeof back;
    ASSERT_EQ(msg_Decrypt(wire, wireLength, back, &backLength), 0);
    EXPECT_EQ(backLength, c.length);
  }
  unsigned char out[64];
  int outLength = sizeof out;
  unsigned char bad[16] = {0};
  EXPECT_EQ(msg_Decrypt(bad, 15, out, &outLength), -1);  // not whole blocks
}

}  // namespace
