// Login, logout and PIN change of the loaded module, with the pop-up double
// answering the module's messages.
#include <chrono>
#include <future>
#include <thread>

#include "P11Objects.h"
#include "PopupDouble.h"
#include "TestSupport.h"

namespace {

const char kOneMessage[] = R"([{"expect": "v", "reply": "status", "status": 0}])";

class P11Login : public P11Objects {
 protected:
  void SetUp() override {
    removePopupPipes();
    P11Objects::SetUp();
  }
};

TEST_F(P11Login, PinOfBadLengthShowsTheLengthMessageWithoutTouchingTheKey) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  PopupDouble popup(kOneMessage, false);
  ASSERT_TRUE(popup.started());
  const size_t before = keyCommands();
  EXPECT_EQ(login(session, "123456789"), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(keyCommands(), before);
  EXPECT_EQ(popup.finish(), 0);
  const std::vector<PopupRequest> requests = popup.parsedRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, 0x76);
  EXPECT_EQ(requests[0].a, 7u);
  EXPECT_EQ(sessionInfo(session).state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(P11Login, WrongPinShowsTheTriesTheKeyReports) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  CK_TOKEN_INFO token{};
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  ASSERT_EQ(token.flags, 0x40Du);
  const CK_SESSION_HANDLE session = open(slot);
  for (unsigned left : {5u, 4u}) {
    PopupDouble popup(kOneMessage, false);
    ASSERT_TRUE(popup.started());
    EXPECT_EQ(login(session, "000000"), CKR_PIN_INVALID);
    EXPECT_EQ(popup.finish(), 0);
    const std::vector<PopupRequest> requests = popup.parsedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, 0x76);
    EXPECT_EQ(requests[0].a, 0xE1u);
    EXPECT_EQ(requests[0].b, left);
  }
  // The flags stay as first read until a PIN change.
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(token.flags, 0x40Du);
}

TEST_F(P11Login, UserAndSecurityOfficerLogins) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE user = open(slot);
  const CK_SESSION_HANDLE readOnly = open(slot, CKF_SERIAL_SESSION);
  const CK_SESSION_HANDLE officer = open(slot);

  EXPECT_EQ(login(user, kUserPin, 7), CKR_USER_TYPE_INVALID);
  EXPECT_EQ(login(readOnly, kUserPin, CKU_SO), CKR_ARGUMENTS_BAD);
  ASSERT_EQ(login(user, kUserPin), CKR_OK);
  EXPECT_EQ(sessionInfo(user).state, CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(login(user, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_EQ(login(user, kUserPin, CKU_SO), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  // Another session of the slot stays public.
  EXPECT_EQ(sessionInfo(readOnly).state, CKS_RO_PUBLIC_SESSION);
  ASSERT_EQ(login(readOnly, kUserPin, CKU_CONTEXT_SPECIFIC), CKR_OK);
  EXPECT_EQ(sessionInfo(readOnly).state, CKS_RO_USER_FUNCTIONS);

  ASSERT_EQ(login(officer, kUserPin, CKU_SO), CKR_OK);
  EXPECT_EQ(sessionInfo(officer).state, CKS_RW_SO_FUNCTIONS);
  EXPECT_EQ(p11->C_Logout(officer), CKR_USER_NOT_LOGGED_IN);

  ASSERT_EQ(p11->C_Logout(user), CKR_OK);
  EXPECT_EQ(sessionInfo(user).state, CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(p11->C_Logout(user), CKR_USER_NOT_LOGGED_IN);
}

// The login's draw of the PIN cache's key material fails after the key
// accepted the PIN: the login answers CKR_RANDOM_NO_RNG and the session stays
// public, as if it never began; the next login with the PIN succeeds.
TEST_F(P11Login, LoginWhoseRandomDrawFailsLeavesTheSessionLoggedOut) {
  const struct {
    const char* name;
    KeyFault::Action action;
    const char* value;
  } cases[] = {
      {"the key refuses the draw", KeyFault::Action::StatusWord, "6985"},
      {"the key draws too few bytes", KeyFault::Action::Answer, "01020304050607089000"},
  };
  const CK_SLOT_ID slot = plugEnrolled();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE reader = open(slot);
  const CK_OBJECT_HANDLE publicKey = findByClass(reader, CKO_PUBLIC_KEY);
  ASSERT_NE(publicKey, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CK_SESSION_HANDLE session = open(slot);
    // GET CHALLENGE: the probe before the verification, the challenge of the
    // PIN block, the probe before the key material, the key material.
    KeyFault draw;
    draw.match = "0084000010";
    draw.action = c.action;
    draw.value = c.value;
    draw.after = 3;
    ASSERT_TRUE(emulator_.fault("sg0", draw));
    EXPECT_EQ(login(session, kUserPin), CKR_RANDOM_NO_RNG);
    EXPECT_EQ(emulator_.state("sg0").pinTries(), 6);  // the key took the PIN

    EXPECT_EQ(sessionInfo(session).state, CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(findByClass(session, CKO_PRIVATE_KEY), 0u) << "the private key is found without a login";
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE entry{CKA_ALWAYS_AUTHENTICATE, &always, sizeof(always)};
    EXPECT_EQ(p11->C_GetAttributeValue(reader, publicKey, &entry, 1), CKR_OK);
    EXPECT_EQ(always, CK_TRUE) << "a PIN was cached";
    EXPECT_EQ(p11->C_Logout(session), CKR_USER_NOT_LOGGED_IN);

    // Logged in again with the PIN, the session is the user's.
    ASSERT_EQ(login(session, kUserPin), CKR_OK);
    EXPECT_EQ(sessionInfo(session).state, CKS_RW_USER_FUNCTIONS);
    EXPECT_NE(findByClass(session, CKO_PRIVATE_KEY), 0u);
    ASSERT_EQ(p11->C_Logout(session), CKR_OK);
    ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
  }
}

TEST_F(P11Login, PinChangeClearsTheSessionAndRereadsTheFlags) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  std::string oldPin = kUserPin;
  std::string newPin = "24681357";
  auto setPin = [&](CK_SESSION_HANDLE handle, std::string& from, std::string& to) {
    return p11->C_SetPIN(handle, reinterpret_cast<CK_UTF8CHAR_PTR>(&from[0]), from.size(),
                          reinterpret_cast<CK_UTF8CHAR_PTR>(&to[0]), to.size());
  };
  std::string wrong = "11111111";
  EXPECT_EQ(setPin(session, wrong, newPin), CKR_PIN_INCORRECT);
  EXPECT_EQ(setPin(0, oldPin, newPin), CKR_ARGUMENTS_BAD);
  std::string tooLong(512, '1');
  EXPECT_EQ(setPin(session, tooLong, newPin), CKR_PIN_LEN_RANGE);

  CK_TOKEN_INFO token{};
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(token.flags, 0x40Du | CKF_USER_PIN_COUNT_LOW);  // the wrong old PIN cost a try

  ASSERT_EQ(setPin(session, oldPin, newPin), CKR_OK);
  const CK_SESSION_INFO info = sessionInfo(session);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.state, 0u);
  EXPECT_EQ(login(session, newPin), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(token.flags, 0x40Du);  // read anew: the tries are back to 6

  const CK_SESSION_HANDLE other = open(slot);
  EXPECT_EQ(login(other, newPin), CKR_OK);
}

TEST_F(P11Login, EmptyPinsAskThePopup) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  PopupDouble popup(R"([{"expect": "r", "reply": "status", "status": 2}])", false);
  ASSERT_TRUE(popup.started());
  EXPECT_EQ(p11->C_SetPIN(session, nullptr, 0, nullptr, 0), CKR_PIN_INCORRECT);
  EXPECT_EQ(popup.finish(), 0);
  const std::vector<PopupRequest> requests = popup.parsedRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, 0x72);
}

// While the user reads a login message, the host's other threads go on:
// the module shows it after letting go of its lock. The double keeps the
// message open until the test lets it close.
TEST_F(P11Login, OtherThreadsAnswerWhileALoginMessageIsOpen) {
  const struct {
    const char* name;
    const char* pin;
    CK_RV result;
    unsigned message;
    unsigned word;
  } cases[] = {
      {"wrong PIN", "000000", CKR_PIN_INVALID, 0xE1, 5},
      {"PIN of a wrong length", "1234", CKR_DATA_LEN_RANGE, 7, 0},
  };
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  const CK_SESSION_HANDLE session = open(slot);
  const CK_SESSION_HANDLE other = open(slot);
  testsupport::ScratchDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string closeFile = scratch.file(std::string("close ") + c.name);
    PopupDouble popup(R"([{"expect": "v", "reply": "status", "status": 0, "hold": ")" + closeFile + R"("}])", false);
    ASSERT_TRUE(popup.started());
    std::future<CK_RV> login = std::async(std::launch::async, [&]() { return this->login(session, c.pin); });
    // The message is open once the double has read its request.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (popup.requests().empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(popup.requests().size(), 1u);

    // Another thread's calls answer while the message stays open.
    std::future<bool> others = std::async(std::launch::async, [&]() {
      CK_ULONG count = 0;
      if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1) return false;
      CK_SLOT_ID listed = 0;
      if (p11->C_GetSlotList(CK_TRUE, &listed, &count) != CKR_OK || listed != slot) return false;
      CK_SESSION_INFO info{};
      if (p11->C_GetSessionInfo(other, &info) != CKR_OK) return false;
      return info.slotID == slot && info.state == CKS_RW_PUBLIC_SESSION;
    });
    const bool answered = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "C_GetSlotList and C_GetSessionInfo waited for the message";
    EXPECT_EQ(login.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the login ended before its message was closed";

    // The user closes the message: the login ends with its result.
    testsupport::WriteAll(closeFile, "");
    EXPECT_TRUE(others.get());
    EXPECT_EQ(login.get(), c.result);
    EXPECT_EQ(popup.finish(), 0);
    const std::vector<PopupRequest> requests = popup.parsedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type, 0x76);
    EXPECT_EQ(requests[0].a, c.message);
    EXPECT_EQ(requests[0].b, c.word);
    EXPECT_EQ(sessionInfo(session).state, CKS_RW_PUBLIC_SESSION);
  }
}

}  // namespace
