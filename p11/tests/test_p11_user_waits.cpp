// Calls of the module that wait for the user (a message of the device core,
// a PIN dialog, the key's button) let the host's other threads go on, and
// end with the right result when the key or the session went away meanwhile.
// The pop-up double plays the pop-up; the emulator's button control plays
// the user at the key.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "P11Objects.h"
#include "PopupDouble.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class P11UserWaits : public P11Objects {
 protected:
  void SetUp() override {
    removePopupPipes();
    P11Objects::SetUp();
  }

  // Waits (bounded) until the double has read `count` requests.
  static bool requestsSeen(const PopupDouble& popup, size_t count) {
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (popup.requests().size() < count && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return popup.requests().size() >= count;
  }

  // Another thread's slot list, slot information and session information,
  // which must answer while the user is being asked. true when all three
  // answered as expected.
  std::future<bool> othersAsk(CK_SLOT_ID slot, CK_SESSION_HANDLE other) {
    return std::async(std::launch::async, [this, slot, other]() {
      CK_ULONG count = 0;
      if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1) return false;
      CK_SLOT_ID listed = 0;
      if (p11->C_GetSlotList(CK_TRUE, &listed, &count) != CKR_OK || listed != slot) return false;
      CK_SLOT_INFO slotInfo{};
      if (p11->C_GetSlotInfo(slot, &slotInfo) != CKR_OK || (slotInfo.flags & CKF_TOKEN_PRESENT) == 0) return false;
      CK_SESSION_INFO info{};
      return p11->C_GetSessionInfo(other, &info) == CKR_OK && info.slotID == slot;
    });
  }

  // Runs `call` on a thread of its own. Once the double has read `asked`
  // requests the user is being asked: `others` must finish while the call
  // still waits; then `answer` plays the user and the call's result comes
  // back.
  CK_RV whileAsked(PopupDouble& popup, size_t asked, const std::function<CK_RV()>& call,
                   const std::function<std::future<bool>()>& others, const std::function<void()>& answer) {
    std::future<CK_RV> first = std::async(std::launch::async, call);
    EXPECT_TRUE(requestsSeen(popup, asked)) << "the user was never asked";
    std::future<bool> second = others();
    const bool answered = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the other thread's calls waited for the user";
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the call ended before the user answered";
    answer();
    const CK_RV result = first.get();
    EXPECT_TRUE(second.get()) << "the other thread's calls answered wrongly";
    return result;
  }

  std::function<void()> pressButton() {
    return [this] { EXPECT_TRUE(emulator_.button("sg0", KeyButton::Press)); };
  }

  // The enrolled key, logged in on `session`, with a signature begun on it
  // that the key's button must confirm (the PIN check of the signature).
  void signatureAwaitingTheButton(CK_SLOT_ID* slot, CK_SESSION_HANDLE* session, CK_SESSION_HANDLE* other) {
    *slot = plugEnrolled();
    ASSERT_NE(*slot, 0u);
    *session = open(*slot);
    *other = open(*slot);
    ASSERT_EQ(login(*session, kUserPin), CKR_OK);
    const CK_OBJECT_HANDLE privateKey = findByClass(*session, CKO_PRIVATE_KEY);
    ASSERT_NE(privateKey, 0u);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11->C_SignInit(*session, &mechanism, privateKey), CKR_OK);
    ASSERT_TRUE(emulator_.pinButton("sg0", 6));
  }

  static constexpr const char* kButtonTips =
      R"([{"expect": "t", "reply": "status", "status": 0}, {"expect": "a3", "reply": "status", "status": 0}])";
};

// Key with one try left: a wrong login blocks the PIN, and the device core
// shows its "0 tries" message, which the user closes.
TEST_F(P11UserWaits, OtherThreadsAnswerWhileTheZeroTriesMessageIsOpen) {
  const CK_SLOT_ID slot = plugOne("sg0", "fewtries");
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  const CK_SESSION_HANDLE other = open(slot);
  testsupport::ScratchDir scratch;
  const std::string closeFile = scratch.file("close");
  // The module's own message after the first wrong PIN (one try left), then
  // the device core's once the second one blocked the PIN.
  PopupDouble popup(R"([{"expect": "v", "reply": "status", "status": 0},
                        {"expect": "v", "reply": "status", "status": 0, "hold": ")" +
                        closeFile + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  ASSERT_EQ(login(session, "000000"), CKR_PIN_INVALID);
  const CK_RV result = whileAsked(
      popup, 2, [&] { return login(session, "111111"); }, [&] { return othersAsk(slot, other); },
      [&] { testsupport::WriteAll(closeFile, ""); });
  EXPECT_EQ(result, CKR_PIN_INVALID);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"v 1", "v 0"}));
  EXPECT_EQ(emulator_.state("sg0").pinTries(), 0);
}

// Key with two tries left that waits for its button before it takes a PIN.
TEST_F(P11UserWaits, OtherThreadsAnswerWhileALoginWaitsForTheButton) {
  const CK_SLOT_ID slot = plugOne("sg0", "fewtries");
  ASSERT_NE(slot, 0u);
  ASSERT_TRUE(emulator_.pinButton("sg0", 2));
  const CK_SESSION_HANDLE session = open(slot);
  const CK_SESSION_HANDLE other = open(slot);
  PopupDouble popup(kButtonTips, false);
  ASSERT_TRUE(popup.started());
  const CK_RV result = whileAsked(
      popup, 1, [&] { return login(session, kUserPin); }, [&] { return othersAsk(slot, other); }, pressButton());
  EXPECT_EQ(result, CKR_OK);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"t 2", "a3 0"}));
  EXPECT_EQ(sessionInfo(session).state, CKS_RW_USER_FUNCTIONS);
}

TEST_F(P11UserWaits, OtherThreadsAnswerWhileASignatureWaitsForTheButton) {
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0, other = 0;
  signatureAwaitingTheButton(&slot, &session, &other);
  PopupDouble popup(kButtonTips, false);
  ASSERT_TRUE(popup.started());
  std::string signature;
  const CK_RV result = whileAsked(
      popup, 1, [&] { return signAgain(session, digestInfo(kSha256Prefix, 32), &signature); },
      [&] { return othersAsk(slot, other); }, pressButton());
  EXPECT_EQ(result, CKR_OK);
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.parsedRequests().size(), 2u);
}

TEST_F(P11UserWaits, OtherThreadsAnswerWhileThePopupAsksForAPinChange) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  const CK_SESSION_HANDLE other = open(slot);
  testsupport::ScratchDir scratch;
  const std::string closeFile = scratch.file("typed");
  PopupDouble popup(std::string(R"([{"expect": "r", "reply": "change", "old": ")") + kUserPin +
                        R"(", "new": "24681357", "hold": ")" + closeFile + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  const CK_RV result = whileAsked(
      popup, 1, [&] { return p11->C_SetPIN(session, nullptr, 0, nullptr, 0); },
      [&] { return othersAsk(slot, other); }, [&] { testsupport::WriteAll(closeFile, ""); });
  EXPECT_EQ(result, CKR_OK);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"r"}));
  EXPECT_EQ(login(other, "24681357"), CKR_OK);
}

// The key is pulled while the signature waits for its button, and another
// thread's slot list removes the slot while the signature still closes its
// tip: the signature fails as every refused on-key signature does, without
// touching the removed slot's memory.
TEST_F(P11UserWaits, KeyPulledWhileASignatureWaitsForTheButton) {
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0, other = 0;
  signatureAwaitingTheButton(&slot, &session, &other);
  testsupport::ScratchDir scratch;
  const std::string closeFile = scratch.file("closed");
  PopupDouble popup(R"([{"expect": "t", "reply": "status", "status": 0},
                        {"expect": "a3", "reply": "status", "status": 0, "hold": ")" +
                        closeFile + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  const CK_RV result = whileAsked(
      popup, 1, [&] { return signAgain(session, digestInfo(kSha256Prefix, 32)); },
      [&] { return othersAsk(slot, other); },
      [&] {
        EXPECT_TRUE(emulator_.unplug("sg0"));
        EXPECT_TRUE(requestsSeen(popup, 2));  // the wait ended: the tip is being closed
        EXPECT_TRUE(slots().empty());
        testsupport::WriteAll(closeFile, "");
      });
  EXPECT_EQ(result, CKR_DEVICE_ERROR);
  EXPECT_EQ(popup.finish(), 0);
  CK_SESSION_INFO info{};
  EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
}

// Another thread closes the session while its signature waits for the
// button: the close answers at once, the signature ends as the closed
// session's.
TEST_F(P11UserWaits, SessionClosedWhileASignatureWaitsForTheButton) {
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0, other = 0;
  signatureAwaitingTheButton(&slot, &session, &other);
  PopupDouble popup(kButtonTips, false);
  ASSERT_TRUE(popup.started());
  std::string signature;
  const CK_RV result = whileAsked(
      popup, 1, [&] { return signAgain(session, digestInfo(kSha256Prefix, 32), &signature); },
      [&] {
        return std::async(std::launch::async, [this, session]() { return p11->C_CloseSession(session) == CKR_OK; });
      },
      pressButton());
  EXPECT_EQ(result, CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(signature.empty());
  EXPECT_EQ(popup.finish(), 0);
  CK_SESSION_INFO info{};
  EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(sessionInfo(other).slotID, slot);
}

}  // namespace
