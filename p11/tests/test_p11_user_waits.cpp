// Calls of the module that wait for the user (a message of the device core,
// a PIN dialog, the key's button) let the host's other threads go on, and
// end with the right result when the key or the session went away meanwhile.
// The pop-up double plays the pop-up; the emulator's button control plays
// the user at the key.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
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

  // Waits (bounded) until the file exists.
  static bool fileAppears(const std::string& path) {
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (!(access(path.c_str(), F_OK) == 0) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return (access(path.c_str(), F_OK) == 0);
  }

  // Whether the slot's PIN cache holds a PIN, as the public key's
  // CKA_ALWAYS_AUTHENTICATE tells any session.
  bool pinCached(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey) {
    CK_BBOOL always = CK_TRUE;
    CK_ATTRIBUTE entry{CKA_ALWAYS_AUTHENTICATE, &always, sizeof(always)};
    EXPECT_EQ(p11->C_GetAttributeValue(session, publicKey, &entry, 1), CKR_OK);
    return always == CK_FALSE;
  }

  // A PIN change whose PINs the user types in the pop-up (the old PIN, then
  // 24681357); `others` runs while the pop-up is open. The change's result.
  CK_RV pinChangeTypedInThePopup(CK_SESSION_HANDLE session, const std::function<std::future<bool>()>& others) {
    testsupport::ScratchDir scratch;
    const std::string typedFile = scratch.file("typed");
    PopupDouble popup(std::string(R"([{"expect": "r", "reply": "change", "old": ")") + kUserPin +
                          R"(", "new": "24681357", "hold": ")" + typedFile + R"("}])",
                      false);
    EXPECT_TRUE(popup.started());
    const CK_RV result = whileAsked(
        popup, 1, [&] { return p11->C_SetPIN(session, nullptr, 0, nullptr, 0); }, others,
        [&] { testsupport::WriteAll(typedFile, ""); });
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), (std::vector<std::string>{"r"}));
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
  EXPECT_EQ(pinChangeTypedInThePopup(session, [&] { return othersAsk(slot, other); }), CKR_OK);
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

// While a login shows the device core's "0 tries" message (which holds the
// device core's cross-process lock), another key is pulled: one thread's
// slot list drops its slot (the close of its key waits for that lock) and a
// third thread's calls that need no key answer meanwhile: the pulled key's
// session is gone, the waiting key's other session and slot answer.
TEST_F(P11UserWaits, SlotListDropsAPulledKeyWhileALoginShowsTheDeviceCoresMessage) {
  const CK_SLOT_ID slot = plugOne("sg0", "fewtries");
  ASSERT_NE(slot, 0u);
  ASSERT_TRUE(emulator_.plug("sg1", "7007", "blank"));
  const std::vector<CK_SLOT_ID> both = slots();
  ASSERT_EQ(both.size(), 2u);
  const CK_SLOT_ID pulledSlot = both[0] == slot ? both[1] : both[0];
  const CK_SESSION_HANDLE session = open(slot);
  const CK_SESSION_HANDLE other = open(slot);
  const CK_SESSION_HANDLE pulled = open(pulledSlot);
  testsupport::ScratchDir scratch;
  const std::string closeFile = scratch.file("close");
  PopupDouble popup(R"([{"expect": "v", "reply": "status", "status": 0},
                        {"expect": "v", "reply": "status", "status": 0, "hold": ")" +
                        closeFile + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  ASSERT_EQ(login(session, "000000"), CKR_PIN_INVALID);

  std::future<CK_RV> blocking = std::async(std::launch::async, [&] { return login(session, "111111"); });
  ASSERT_TRUE(requestsSeen(popup, 2)) << "the device core's message never came";
  ASSERT_TRUE(emulator_.unplug("sg1"));
  std::future<std::vector<CK_SLOT_ID>> listed = std::async(std::launch::async, [this] {
    CK_SLOT_ID ids[2] = {0, 0};
    CK_ULONG count = 2;
    const CK_RV rv = p11->C_GetSlotList(CK_TRUE, ids, &count);
    return rv == CKR_OK ? std::vector<CK_SLOT_ID>(ids, ids + count) : std::vector<CK_SLOT_ID>{};
  });
  std::future<std::vector<CK_RV>> answers = std::async(std::launch::async, [&] {
    // The slot list takes the pulled key's slot (and its sessions) away.
    CK_SESSION_INFO info{};
    const auto until = Clock::now() + std::chrono::seconds(15);
    CK_RV gone = CKR_OK;
    while ((gone = p11->C_GetSessionInfo(pulled, &info)) == CKR_OK && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CK_SESSION_INFO otherInfo{};
    const CK_RV otherRv = p11->C_GetSessionInfo(other, &otherInfo);
    CK_SLOT_INFO slotInfo{};
    const CK_RV slotRv = p11->C_GetSlotInfo(slot, &slotInfo);
    CK_SLOT_INFO pulledInfo{};
    return std::vector<CK_RV>{gone, otherRv, otherInfo.slotID == slot ? CKR_OK : CKR_SLOT_ID_INVALID, slotRv,
                              (slotInfo.flags & CKF_TOKEN_PRESENT) != 0 ? CKR_OK : CKR_TOKEN_NOT_PRESENT,
                              p11->C_GetSlotInfo(pulledSlot, &pulledInfo)};
  });
  EXPECT_EQ(answers.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the third thread's calls waited for the user";
  EXPECT_EQ(blocking.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the login ended before the user closed the message";

  testsupport::WriteAll(closeFile, "");
  EXPECT_EQ(blocking.get(), CKR_PIN_INVALID);
  EXPECT_EQ(listed.get(), std::vector<CK_SLOT_ID>{slot});
  EXPECT_EQ(answers.get(), (std::vector<CK_RV>{CKR_SESSION_HANDLE_INVALID, CKR_OK, CKR_OK, CKR_OK, CKR_OK,
                                               CKR_DEVICE_REMOVED}));
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"v 1", "v 0"}));
  EXPECT_EQ(slots(), std::vector<CK_SLOT_ID>{slot});
}

// The session of a PIN change is closed while the pop-up asks for the PINs:
// the key has the new PIN, and the change answers so.
TEST_F(P11UserWaits, PinChangeWhoseSessionClosedDuringThePopupAnswersOk) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  const CK_SESSION_HANDLE other = open(slot);
  EXPECT_EQ(pinChangeTypedInThePopup(session,
                                     [&] {
                                       return std::async(std::launch::async, [this, session]() {
                                         return p11->C_CloseSession(session) == CKR_OK;
                                       });
                                     }),
            CKR_OK);
  CK_SESSION_INFO info{};
  EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(login(other, kUserPin), CKR_PIN_INVALID);
  EXPECT_EQ(login(other, "24681357"), CKR_OK);
}

// A logout on the session while its login waits, for the user at the key's
// button or for the key, busy when the login draws the PIN cache's key
// material: the session ends in one state, logged in with the PIN cached or
// logged out without it, and the logout's answer agrees.
TEST_F(P11UserWaits, LogoutDuringALoginsWaitLeavesOneConsistentState) {
  const CK_SLOT_ID slot = plugEnrolled();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE reader = open(slot);
  testsupport::ScratchDir scratch;
  const std::string holdFile = scratch.file("key-busy");
  // The pop-up double of the button's tips, for the one case that shows them.
  std::unique_ptr<PopupDouble> popup;

  struct Wait {
    const char* name;
    std::function<void()> arrange;    // before the login
    std::function<bool()> waitBegan;  // the login now waits
    std::function<void()> release;    // the user or the key answers
  };
  const Wait waits[] = {
      {"the key's button",
       [&] {
         popup = std::make_unique<PopupDouble>(kButtonTips, false);
         ASSERT_TRUE(popup->started());
         ASSERT_TRUE(emulator_.pinButton("sg0", 6));
       },
       [&] { return requestsSeen(*popup, 1); },
       [&] {
         pressButton()();
         EXPECT_TRUE(emulator_.pinButton("sg0", 0));
       }},
      // GET CHALLENGE: the probe before the verification, the challenge of
      // the PIN block, then the probe before the key material (held) and
      // the key material itself.
      {"a busy key",
       [&] {
         KeyFault busy;
         busy.match = "0084";
         busy.action = KeyFault::Action::Hold;
         busy.value = holdFile;
         busy.after = 2;
         ASSERT_TRUE(emulator_.fault("sg0", busy));
       },
       [&] { return fileAppears(holdFile + ".held"); }, [&] { testsupport::WriteAll(holdFile, ""); }},
  };
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    const CK_SESSION_HANDLE session = open(slot);
    wait.arrange();
    std::future<CK_RV> loggingIn = std::async(std::launch::async, [&] { return login(session, kUserPin); });
    ASSERT_TRUE(wait.waitBegan()) << "the login never waited";
    const CK_RV logout = p11->C_Logout(session);
    EXPECT_EQ(loggingIn.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the login ended before the wait did";
    wait.release();
    EXPECT_EQ(loggingIn.get(), CKR_OK);
    if (popup) {
      EXPECT_EQ(popup->finish(), 0);
      EXPECT_EQ(popup->summary(), (std::vector<std::string>{"t 6", "a3 0"}));
      popup.reset();
    }
    const CK_SESSION_INFO info = sessionInfo(session);
    const CK_OBJECT_HANDLE publicKey = findByClass(reader, CKO_PUBLIC_KEY);
    ASSERT_NE(publicKey, 0u);
    const bool loggedIn = info.state == CKS_RW_USER_FUNCTIONS;
    EXPECT_TRUE(loggedIn || info.state == CKS_RW_PUBLIC_SESSION) << info.state;
    EXPECT_EQ(pinCached(reader, publicKey), loggedIn) << "logged in: " << loggedIn;
    // A logout that took effect is not undone.
    if (logout == CKR_OK) {
      EXPECT_FALSE(loggedIn);
    } else {
      EXPECT_EQ(logout, CKR_USER_NOT_LOGGED_IN);
    }
    ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
    if (loggedIn) {
      const CK_SESSION_HANDLE cleaner = open(slot);
      EXPECT_EQ(login(cleaner, kUserPin), CKR_OK);
      EXPECT_EQ(p11->C_Logout(cleaner), CKR_OK);  // empties the cache for the next case
      EXPECT_EQ(p11->C_CloseSession(cleaner), CKR_OK);
    }
  }
}

}  // namespace
