// The user PIN through the loaded library on emulated keys, with the pop-up
// double: verification, the process's reusable PIN and its tie to one key,
// the PIN change and the PIN information.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PopupDouble.h"
#include "SkfKeyFixture.h"

namespace {

constexpr ULONG kOk = SAR_OK;
constexpr char kDefaultPin[] = "90817263";
const char kAskDefaultPin[] = R"([{"expect": "q", "reply": "pin", "pin": "90817263"}])";
const char kCancelPin[] = R"([{"expect": "q", "reply": "status", "status": 2}])";

class SkfPins : public SkfKeys {
 protected:
  void SetUp() override {
    removePopupPipes();
    SkfKeys::SetUp();
  }
  // A fresh key of its own and its application.
  HAPPLICATION freshApp(const std::string& key, const std::string& profile = "blank",
                        const std::string& productId = "7007") {
    DEVHANDLE device = plugAndConnect(key, profile, productId);
    return device == nullptr ? nullptr : openApp(device);
  }
  ULONG verify(HAPPLICATION app, const char* pin, ULONG* retry = nullptr, ULONG type = 1) {
    ULONG ignored = 0;
    std::string text = pin != nullptr ? pin : "";
    return verifyPin(app, type, pin != nullptr ? &text[0] : nullptr, retry != nullptr ? retry : &ignored);
  }
  int tries(const std::string& key) { return emulator_.state(key).pinTries(); }
};

TEST_F(SkfPins, VerificationTable) {
  const std::string marker = std::string("\x01\x08") + kDefaultPin;
  const std::string longPin(600, '1');
  struct Case {
    const char* label;
    std::string profile;
    const char* pin;  // null: no text
    const char* script;  // null: no pop-up runs
    ULONG type;
    ULONG result;
    std::vector<std::string> asked;
    ULONG retry;
    int triesAfter;
  };
  const Case cases[] = {
      {"no text", "blank", nullptr, kAskDefaultPin, 1, kOk, {"q"}, 6, 6},
      {"empty text", "blank", "", kAskDefaultPin, 1, kOk, {"q"}, 6, 6},
      {"default-PIN marker", "blank", marker.c_str(), kAskDefaultPin, 1, kOk, {"q"}, 6, 6},
      {"cancelled", "blank", nullptr, kCancelPin, 1, 0x8101, {"q"}, 6, 6},
      {"no pop-up", "blank", nullptr, nullptr, 1, 0x8100, {}, 6, 6},
      {"five characters", "blank", "12345", "[]", 1, SAR_INVALIDPARAMERR, {}, 0, 6},
      {"wrong PIN", "blank", "11111111", "[]", 1, SAR_PIN_INCORRECT, {}, 5, 5},
      {"last try", "fewtries", "11111111", "[]", 1, SAR_PIN_INCORRECT, {}, 1, 1},
      {"administrator PIN", "blank", kDefaultPin, "[]", 0, SAR_NOTSUPPORTYETERR, {}, 0, 6},
      {"unknown PIN type", "blank", kDefaultPin, "[]", 2, SAR_INVALIDPARAMERR, {}, 0, 6},
      {"600 characters", "blank", longPin.c_str(), "[]", 1, SAR_INVALIDPARAMERR, {}, 0, 6},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string key = "sg" + std::to_string(++index);
    HAPPLICATION app = freshApp(key, c.profile);
    ASSERT_NE(app, nullptr);
    const int before = tries(key);
    std::unique_ptr<PopupDouble> popup;
    if (c.script != nullptr) {
      popup = std::make_unique<PopupDouble>(c.script, false);
      ASSERT_TRUE(popup->started());
    }
    ULONG retry = 0;
    EXPECT_EQ(verify(app, c.pin, &retry, c.type), c.result);
    EXPECT_EQ(retry, c.retry);
    if (popup) {
      EXPECT_EQ(popup->finish(), 0);
      EXPECT_EQ(popup->summary(), c.asked);
    }
    EXPECT_EQ(tries(key), c.result == SAR_PIN_INCORRECT ? before - 1 : before);
    EXPECT_EQ(tries(key), c.triesAfter);
  }
}

TEST_F(SkfPins, ABlockedPinAnswersLocked) {
  HAPPLICATION app = freshApp("sg1", "fewtries");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(verify(app, "11111111"), static_cast<ULONG>(SAR_PIN_INCORRECT));
  // The last try: the key blocks the PIN; then the tries message shows 0.
  PopupDouble popup(R"([{"expect": "v", "reply": "status", "status": 0},
                        {"expect": "v", "reply": "status", "status": 0}])", false);
  ASSERT_TRUE(popup.started());
  ULONG retry = 9;
  EXPECT_EQ(verify(app, "11111111", &retry), static_cast<ULONG>(SAR_PIN_LOCKED));
  EXPECT_EQ(retry, 0u);
  EXPECT_EQ(verify(app, kDefaultPin, &retry), static_cast<ULONG>(SAR_PIN_LOCKED));
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"v 0", "v 0"}));
  EXPECT_EQ(tries("sg1"), 0);
}

// After a wrong PIN the tries left are the key's count as it answers it,
// also above 6: a key that allows more tries than the bank's keys answers 7
// where they would answer 5.
TEST_F(SkfPins, TriesLeftAfterAWrongPinAreTheKeysCount) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "SKF_ChangePIN" : "SKF_VerifyPIN");
    const std::string key = change ? "sg2" : "sg1";
    HAPPLICATION app = freshApp(key);
    ASSERT_NE(app, nullptr);
    KeyFault sevenLeft;
    sevenLeft.match = "8020000100";  // the user PIN's retry query
    sevenLeft.after = 1;             // not the device layer's own, before the PIN goes
    sevenLeft.value = "63c7";
    ASSERT_TRUE(emulator_.fault(key, sevenLeft));
    std::string wrong = "11111111", newPin = "abcdef12";
    ULONG retry = 0;
    const ULONG rc = change ? changePin(app, 1, &wrong[0], &newPin[0], &retry) : verify(app, "11111111", &retry);
    // A wrong old PIN fails the change with the device layer's code.
    if (change)
      EXPECT_NE(rc, kOk);
    else
      EXPECT_EQ(rc, static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retry, 7u);
    EXPECT_EQ(tries(key), 5);  // the fault played the key's answer only
  }
}

TEST_F(SkfPins, TheAcceptedPinIsReusedUntilAFailureOrAClear) {
  HAPPLICATION app = freshApp("sg1");
  ASSERT_NE(app, nullptr);
  {
    PopupDouble popup(kAskDefaultPin, false);
    ASSERT_TRUE(popup.started());
    EXPECT_EQ(verify(app, nullptr), kOk);
    EXPECT_EQ(verify(app, nullptr), kOk);  // the accepted PIN, without asking
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  }
  // A failed verification forgets it.
  EXPECT_EQ(verify(app, "11111111"), static_cast<ULONG>(SAR_PIN_INCORRECT));
  {
    PopupDouble popup(kAskDefaultPin, false);
    ASSERT_TRUE(popup.started());
    EXPECT_EQ(verify(app, nullptr), kOk);
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  }
  // So does clearing the security state.
  EXPECT_EQ(clearSecureState(app), kOk);
  {
    PopupDouble popup(kCancelPin, false);
    ASSERT_TRUE(popup.started());
    EXPECT_EQ(verify(app, nullptr), 0x8101u);
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  }
  EXPECT_EQ(clearSecureState(nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(clearSecureState(reinterpret_cast<HAPPLICATION>(uintptr_t{0x80150000u})),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

// One key's accepted PIN is never handed to another key: the other key
// asks, and loses no try.
TEST_F(SkfPins, TheAcceptedPinStaysWithItsKey) {
  HAPPLICATION first = freshApp("sg1");
  HAPPLICATION second = freshApp("sg2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(verify(first, kDefaultPin), kOk);
  PopupDouble popup(kCancelPin, false);
  ASSERT_TRUE(popup.started());
  EXPECT_EQ(verify(second, nullptr), 0x8101u);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  EXPECT_EQ(tries("sg2"), 6);
  // Creation on the second key verifies there first.
  ASSERT_EQ(verify(first, kDefaultPin), kOk);
  PopupDouble again(kCancelPin, false);
  ASSERT_TRUE(again.started());
  std::string name = "c1";
  HCONTAINER container = nullptr;
  EXPECT_EQ(createContainer(second, &name[0], &container), 0x8101u);
  EXPECT_EQ(again.finish(), 0);
  EXPECT_EQ(again.summary(), std::vector<std::string>{"q"});
}

// A direct-link key asks through its own pipe pair and keeps the typed PIN
// in the user's PIN cache, which outlives the process's own.
TEST_F(SkfPins, ADirectLinkKeyAsksOnItsOwnPipes) {
  HAPPLICATION app = freshApp("sg1", "blank", "700b");
  ASSERT_NE(app, nullptr);
  PopupDouble popup(kAskDefaultPin, true);
  ASSERT_TRUE(popup.started());
  EXPECT_EQ(verify(app, nullptr), kOk);
  EXPECT_EQ(clearSecureState(app), kOk);
  EXPECT_EQ(verify(app, nullptr), kOk);  // from the PIN cache
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
}

TEST_F(SkfPins, ChangeTable) {
  const std::string tooLong(17, 'a');
  struct Case {
    const char* label;
    const char* oldPin;
    const char* newPin;
    ULONG result;
  };
  const Case cases[] = {
      {"17 characters", kDefaultPin, tooLong.c_str(), SAR_PIN_LEN_RANGE},
      {"5 characters", "12345", "abcdef12", SAR_PIN_LEN_RANGE},
      {"punctuation", kDefaultPin, "abc!def1", SAR_PIN_INVALID},
      {"punctuation in the old PIN", "9081726!", "abcdef12", SAR_PIN_INVALID},
      {"the default PIN as new PIN", "abcdef12", kDefaultPin, SAR_PIN_INVALID},
      {"old PIN only", kDefaultPin, nullptr, SAR_INVALIDPARAMERR},
      {"new PIN only", nullptr, "abcdef12", SAR_INVALIDPARAMERR},
  };
  HAPPLICATION app = freshApp("sg1");
  ASSERT_NE(app, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string oldPin = c.oldPin != nullptr ? c.oldPin : "";
    std::string newPin = c.newPin != nullptr ? c.newPin : "";
    ULONG retry = 0;
    EXPECT_EQ(changePin(app, 1, c.oldPin != nullptr ? &oldPin[0] : nullptr, c.newPin != nullptr ? &newPin[0] : nullptr,
                        &retry),
              c.result);
  }
  EXPECT_EQ(tries("sg1"), 6);  // none of them reached the key

  std::string oldPin = kDefaultPin, newPin = "AbCdEf12";
  ULONG retry = 0;
  EXPECT_EQ(changePin(app, 0, &oldPin[0], &newPin[0], &retry), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(changePin(app, 2, &oldPin[0], &newPin[0], &retry), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(changePin(nullptr, 1, &oldPin[0], &newPin[0], &retry), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // A wrong old PIN fails (the device layer's code) and reports the tries left.
  std::string wrong = "11111111";
  EXPECT_NE(changePin(app, 1, &wrong[0], &newPin[0], &retry), kOk);
  EXPECT_EQ(retry, 5u);

  // Upper-case letters are set in lower case; the caller's texts stay.
  EXPECT_EQ(changePin(app, 1, &oldPin[0], &newPin[0], &retry), kOk);
  EXPECT_EQ(retry, 6u);
  EXPECT_EQ(oldPin, kDefaultPin);
  EXPECT_EQ(newPin, "AbCdEf12");
  EXPECT_EQ(verify(app, "AbCdEf12"), static_cast<ULONG>(SAR_PIN_INCORRECT));
  EXPECT_EQ(verify(app, "abcdef12"), kOk);

  // Both PINs null: the pop-up's change window.
  PopupDouble popup(R"([{"expect": "r", "reply": "status", "status": 2}])", false);
  ASSERT_TRUE(popup.started());
  EXPECT_EQ(changePin(app, 1, nullptr, nullptr, &retry), 0x8101u);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"r"});
}

TEST_F(SkfPins, PinInformation) {
  HAPPLICATION app = freshApp("sg1");
  ASSERT_NE(app, nullptr);
  ULONG maxRetry = 0, remain = 0;
  BOOL isDefault = static_cast<BOOL>(0x5A5A5A00);
  ASSERT_EQ(getPinInfo(app, 1, &maxRetry, &remain, &isDefault), kOk);
  EXPECT_EQ(maxRetry, 6u);
  EXPECT_EQ(remain, 6u);
  EXPECT_EQ(isDefault, TRUE);

  EXPECT_EQ(verify(app, "11111111"), static_cast<ULONG>(SAR_PIN_INCORRECT));
  std::string oldPin = kDefaultPin, newPin = "abcdef12";
  ULONG retry = 0;
  ASSERT_EQ(changePin(app, 1, &oldPin[0], &newPin[0], &retry), kOk);
  EXPECT_EQ(verify(app, "11111111"), static_cast<ULONG>(SAR_PIN_INCORRECT));
  isDefault = static_cast<BOOL>(0x5A5A5A01);
  ASSERT_EQ(getPinInfo(app, 1, &maxRetry, &remain, &isDefault), kOk);
  EXPECT_EQ(maxRetry, 6u);
  EXPECT_EQ(remain, 5u);
  EXPECT_EQ(isDefault, FALSE);  // the whole BOOL, not one byte of it

  // A key that counts more tries than 6: its count as it stands, the
  // maximum still 6.
  KeyFault moreTries;
  moreTries.match = "80200001";  // the user PIN's retry query
  moreTries.value = "63c8";
  ASSERT_TRUE(emulator_.fault("sg1", moreTries));
  ASSERT_EQ(getPinInfo(app, 1, &maxRetry, &remain, &isDefault), kOk);
  EXPECT_EQ(maxRetry, 6u);
  EXPECT_EQ(remain, 8u);
  moreTries.value = "6a82";  // no count at all
  ASSERT_TRUE(emulator_.fault("sg1", moreTries));
  EXPECT_EQ(getPinInfo(app, 1, &maxRetry, &remain, &isDefault), static_cast<ULONG>(SAR_UNKNOWNERR));

  EXPECT_EQ(getPinInfo(app, 0, &maxRetry, &remain, &isDefault), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(getPinInfo(app, 2, &maxRetry, &remain, &isDefault), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(getPinInfo(app, 1, nullptr, &remain, &isDefault), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(getPinInfo(app, 1, &maxRetry, &remain, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

}  // namespace
