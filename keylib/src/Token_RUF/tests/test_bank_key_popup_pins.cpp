// The user PIN asked through the pop-up (the scripted double), verified and
// changed on the emulated key, with the key's button where it demands one,
// and the direct-link key's PIN cache.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "BankKeyDeviceFixture.h"
#include "ButtonFeeder.h"
#include "KeyShm.h"
#include "PopupDouble.h"
#include "TestSupport.h"

namespace {

using namespace bankkeytest;

const char kDefaultPin[] = TUVK_DEFAULT_USER_PIN;

// The PIN is pasted into the JSON as it is, without escaping, so it must hold no quotes or
// backslashes; the tests pass digits only.
std::string pinEntry(const std::string& pin) {
  return R"({"expect": "q", "reply": "pin", "pin": ")" + pin + R"("})";
}
const char kRetryMessage[] = R"({"expect": "v", "reply": "status", "status": 0})";
const char kTip[] = R"({"expect": "t", "reply": "status", "status": 0})";
const char kClose[] = R"({"expect": "a3", "reply": "status", "status": 0})";

// Joins the entries into one JSON array in the order the requests must arrive: entries A and B
// give "[A, B]", and an empty list gives "[]".
std::string script(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out + "]";
}

using Summary = std::vector<std::string>;

class PinFlows : public BankKeyDevice {
 protected:
  // Without the unlink, a PIN cached by an earlier test could answer for the user, and the
  // scripted "q" would never come.
  void SetUp() override {
    removePopupPipes();
    shm_unlink(kPinCacheShmName);
  }
  void TearDown() override {
    BankKeyDevice::TearDown();
    removePopupPipes();
  }
  // Tests of the PIN cache pass 700b, the direct-link product; the others keep the default.
  void plugAndOpen(const char* profile, const std::string& productId = "7007") {
    plug(profile, productId);
    ASSERT_EQ(device_->open().code(), UKEY_OK);
  }
  int tries() { return device_->getPinRetryTimes(true); }
};

TEST_F(PinFlows, WrongTwiceThenRightShowsTheTriesTheKeyReported) {
  plugAndOpen("blank");
  // The first wrong PIN leaves 5 tries and the second 4, which are the numbers the retry messages
  // must carry. The right PIN then sets the counter back to 6, as tries() confirms below.
  PopupDouble popup(script({pinEntry("11111111"), kRetryMessage, pinEntry("22222222"), kRetryMessage,
                            pinEntry(kDefaultPin)}),
                    false);
  ASSERT_TRUE(popup.started());
  UKeyPin pin;
  ASSERT_EQ(device_->verifyPin(pin, true).code(), UKEY_OK);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (Summary{"q", "v 5", "q", "v 4", "q"}));
  // The caller holds the block the key accepted; it is taken again without a window.
  EXPECT_EQ(pin.form(), UKeyPin::kPopupBlock);
  EXPECT_EQ(pin.pinBuffer().length(), 128u);
  EXPECT_EQ(pin.keyBuffer().length(), 16u);
  EXPECT_EQ(tries(), 6);
  // The double has already finished its script, so this call can succeed only with the block held
  // in pin.
  EXPECT_EQ(device_->verifyPin(pin, true).code(), UKEY_OK);
}

TEST_F(PinFlows, SuppliedPinsAreTriedOnceAndABlockedPinIsNotAsked) {
  plugAndOpen("fewtries");
  // A wrong PIN from the caller: no window at all.
  UKeyPin wrong = pinOf("11111111");
  const UKeyError first = device_->verifyPin(wrong, true);
  EXPECT_EQ(first.code(), UKEY_WRONG_PIN);
  // The last digit of 63Cx is the number of tries left: this key started with two, so one remains.
  EXPECT_EQ(first.statusWord(), 0x63C1);
  EXPECT_TRUE(wrong.isEmpty());  // cleared: the next call asks

  PopupDouble popup(script({kRetryMessage, kRetryMessage}), false);
  ASSERT_TRUE(popup.started());
  // The failed call emptied the PIN, so it is filled again; an empty one would make verifyPin ask
  // through the pop-up instead.
  wrong = pinOf("11111111");
  EXPECT_EQ(device_->verifyPin(wrong, true).code(), UKEY_PIN_BLOCKED);
  // Blocked now: the message with 0 tries, and nothing asked.
  UKeyPin empty;
  EXPECT_EQ(device_->verifyPin(empty, true).code(), UKEY_PIN_BLOCKED);
  EXPECT_EQ(popup.finish(), 0);
  // One "v 0" comes from the try that blocked the PIN and one from the call with an empty PIN. A
  // "q" here would mean that a blocked PIN was still asked for.
  EXPECT_EQ(popup.summary(), (Summary{"v 0", "v 0"}));
}

TEST_F(PinFlows, ButtonAtTwoTriesLeftRefusedThenPressed) {
  plugAndOpen("fewtries");
  ASSERT_TRUE(emulator_.pinButton(name_, 2));
  // The same three requests twice, once for each verifyPin call: the PIN, the tip while the key
  // waits for its button, and the close. The second "q" also shows that the refused call left no
  // PIN in the caller's object.
  PopupDouble popup(script({pinEntry(kDefaultPin), kTip, kClose, pinEntry(kDefaultPin), kTip, kClose}), false);
  ASSERT_TRUE(popup.started());

  ASSERT_TRUE(emulator_.button(name_, KeyButton::Refuse));
  UKeyPin pin;
  const UKeyError refused = device_->verifyPin(pin, true);
  EXPECT_EQ(refused.code(), UKEY_FAIL);
  EXPECT_EQ(refused.statusWord(), 0x6A87);
  EXPECT_EQ(tries(), 2);  // a refusal counts no try

  ASSERT_TRUE(emulator_.button(name_, KeyButton::Press));
  // Only the pressed run is timed, on the steady clock so that a change of system time cannot
  // disturb it. The accepted call must take at least half a second.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device_->verifyPin(pin, true).code(), UKEY_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (Summary{"q", "t 2", "a3 0", "q", "t 2", "a3 0"}));
  EXPECT_EQ(tries(), 6);
}

// Runs changePin once per row on a freshly plugged key. Two empty PINs send the question to the
// pop-up, while exactly one empty PIN is a bad argument and opens no window. Each row ends by
// verifying the PIN the key should now hold, so a refused change must leave the old one working.
TEST_F(PinFlows, ChangeTable) {
  const std::string change = R"({"expect": "r", "reply": "change", "old": ")" + std::string(kDefaultPin) +
                             R"(", "new": "55667788"})";
  const std::string firstPin = R"({"expect": "s", "reply": "pin", "pin": "55667788"})";
  const char kChangeTip[] = R"({"expect": "t", "reply": "status", "status": 0})";
  struct Case {
    const char* name;
    const char* profile;
    bool first;
    int pinButton;
    std::vector<std::string> script;
    std::vector<KeyButton> presses;
    const char* oldPin;  // supplied PINs: both, or one of them empty
    const char* newPin;
    int code;
    // A negative value means the row does not check the status word.
    int statusWord;
    Summary requests;
    const char* pinAfter;  // the PIN the key takes afterwards
  };
  // In the two "fewtries" rows the key wants its button twice within one change: first for the old
  // PIN ("t 2", two tries left), then for the change itself ("t 1/0"). Pressing both gives the new
  // PIN. Pressing the first and refusing the second ends in 0x6A87 with the default PIN still
  // valid, although the old PIN had been accepted.
  const Case cases[] = {
      {"first PIN", "blank", true, 0, {firstPin}, {}, "", "", UKEY_OK, -1, {"s"}, "55667788"},
      {"change", "blank", false, 0, {change}, {}, "", "", UKEY_OK, -1, {"r"}, "55667788"},
      {"two tries left: old PIN first, both tips", "fewtries", false, 6,
       {change, kTip, kClose, kChangeTip, kClose}, {KeyButton::Press, KeyButton::Press}, "", "", UKEY_OK, -1,
       {"r", "t 2", "a3 0", "t 1/0", "a3 0"}, "55667788"},
      {"change refused on the key", "fewtries", false, 6,
       {change, kTip, kClose, kChangeTip, kClose}, {KeyButton::Press, KeyButton::Refuse}, "", "", UKEY_SW_6A87,
       0x6A87, {"r", "t 2", "a3 0", "t 1/0", "a3 0"}, kDefaultPin},
      {"one PIN empty", "blank", false, 0, {}, {}, kDefaultPin, "", UKEY_BAD_ARGUMENT, 0, {}, kDefaultPin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each row has to clear the pipes of the row before
    // it.
    removePopupPipes();
    plugAndOpen(c.profile);
    if (c.pinButton != 0) {
      ASSERT_TRUE(emulator_.pinButton(name_, c.pinButton));
    }
    std::unique_ptr<PopupDouble> popup;
    // A row without a script gets no double; popup then stays null and the checks on its requests
    // are skipped.
    if (!c.script.empty()) {
      popup.reset(new PopupDouble(script(c.script), false));
      ASSERT_TRUE(popup->started());
    }
    UKeyPin oldPin = pinOf(c.oldPin);
    UKeyPin newPin = pinOf(c.newPin);
    UKeyError rc;
    {
      // One changePin call can need two button answers, so they are handed over while it runs. The
      // inner scope ends the feeder before the results are checked and the key is used again.
      ButtonFeeder user(emulator_, name_, c.presses);
      rc = device_->changePin(c.first, oldPin, newPin);
    }
    EXPECT_EQ(rc.code(), c.code);
    if (c.statusWord >= 0) {
      EXPECT_EQ(rc.statusWord(), c.statusWord);
    }
    if (popup) {
      EXPECT_EQ(popup->finish(), 0);
      EXPECT_EQ(popup->summary(), c.requests);
    }
    // Switches the button demand off, so that the closing verifyPin needs no press that nobody
    // would give.
    ASSERT_TRUE(emulator_.pinButton(name_, 0));
    UKeyPin after = pinOf(c.pinAfter);
    EXPECT_EQ(device_->verifyPin(after, true).code(), UKEY_OK);
    device_->close();
  }
}

// The cache record as another process of the user finds it.
struct CacheRecord {
  bool present = false;
  unsigned mode = 0;
  std::string serial;
};

// Reads the segment through its file path instead of the library, so the layout is checked
// independently: a length byte at offset 1024 and the serial from 1028. A length of 10 takes bytes
// 1028 to 1037. If the size is not exactly 4096, present is true but the serial stays empty.
CacheRecord cacheRecord() {
  CacheRecord record;
  struct stat st;
  if (stat("/dev/shm/tuvk_marovia_shm_pin", &st) != 0) return record;
  record.present = true;
  // Drops the file type bits, so that the mode compares directly with 0600.
  record.mode = st.st_mode & 0777;
  const std::string bytes = testsupport::ReadAll("/dev/shm/tuvk_marovia_shm_pin");
  if (bytes.size() == 4096) {
    // Without the cast, a length above 127 could turn negative where char is signed, and substr
    // would read it as a huge count.
    const auto length = static_cast<unsigned char>(bytes[1024]);
    record.serial = bytes.substr(1028, length);
  }
  return record;
}

std::string serialOf(UKeyDeviceV5& device) {
  DeviceInfo info;
  device.getDeviceInfo(info);
  return text(info.serialNumber);
}

TEST_F(PinFlows, DirectLinkPinIsCachedForThatKeyOnly) {
  plugAndOpen("blank", "700b");
  const std::string firstSerial = serialOf(*device_);
  UKeyPin oldPin = pinOf(kDefaultPin);
  UKeyPin newPin = pinOf("11223344");
  // Gives the first key a PIN other than the default. If its cached PIN were ever tried on the
  // second key, it would be wrong there and cost a try, which the counters at the end would show.
  ASSERT_EQ(device_->changePin(false, oldPin, newPin).code(), UKEY_OK);
  {
    PopupDouble popup(script({pinEntry("11223344")}), true);
    ASSERT_TRUE(popup.started());
    UKeyPin pin;
    ASSERT_EQ(device_->verifyPin(pin, true).code(), UKEY_OK);
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), Summary{"q"});
  }
  const CacheRecord record = cacheRecord();
  ASSERT_TRUE(record.present);
  EXPECT_EQ(record.mode, 0600u);
  EXPECT_EQ(record.serial, firstSerial);

  // The next operation of that key asks nothing (no pop-up runs).
  UKeyPin again;
  EXPECT_EQ(device_->verifyPin(again, true).code(), UKEY_OK);
  EXPECT_FALSE(again.isEmpty());

  // A second direct-link key asks for its own PIN.
  std::unique_ptr<UKeyDeviceV5> first(device_.release());
  plugAndOpen("blank", "700b");
  ASSERT_NE(serialOf(*device_), firstSerial);
  {
    PopupDouble popup(script({pinEntry(kDefaultPin)}), true);
    ASSERT_TRUE(popup.started());
    UKeyPin pin;
    EXPECT_EQ(device_->verifyPin(pin, true).code(), UKEY_OK);
    EXPECT_EQ(popup.finish(), 0);
    EXPECT_EQ(popup.summary(), Summary{"q"});
  }
  EXPECT_EQ(tries(), 6);
  EXPECT_EQ(first->getPinRetryTimes(true), 6);
  first->close();
}

TEST_F(PinFlows, WrongCachedPinIsRefusedAtOnceAndRemoved) {
  plugAndOpen("blank", "700b");
  UKeyPin stale = pinOf("11111111");
  // Stored under this key's own serial, because a record for another serial would not count as its
  // PIN.
  ASSERT_EQ(write_to_shm(stale, ByteArray(serialOf(*device_).c_str())), 0);
  const auto start = std::chrono::steady_clock::now();
  UKeyPin pin;
  const UKeyError rc = device_->verifyPin(pin, true);
  EXPECT_EQ(rc.code(), UKEY_WRONG_PIN);
  // 63C5 leaves five tries: the stale PIN was sent to the key once and not repeated.
  EXPECT_EQ(rc.statusWord(), 0x63C5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));  // no window, no pause
  // The record has to go, or the next call would spend another try on the same wrong PIN.
  EXPECT_FALSE(cacheRecord().present);
  EXPECT_EQ(tries(), 5);
}

}  // namespace
