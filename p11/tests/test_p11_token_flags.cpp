// The PIN state flags of the token information, on the emulated key through
// the internal library: a reading of the key's tries keeps its flags only
// when no PIN change was recorded while it read. The module's seam between
// the key's answer and its use lets a PIN change of another thread complete
// exactly there.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "Cryptoki.h"
#include "KeyEmulatorFixture.h"
#include "TriesReadSeam.h"

namespace {

constexpr const char* kUserPin = "90817263";
constexpr const char* kNewPin = "24681357";
constexpr CK_FLAGS kAlwaysSet = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;

// Runs `work` once, at the next try-count read, after the key answered and
// before the module uses the answer; the seam is cleared again at the end of
// the scope whatever happened.
class AfterNextTriesRead {
 public:
  explicit AfterNextTriesRead(std::function<void()> work) {
    work_() = std::move(work);
    p11::setAfterTriesReadForTesting(&run);
  }
  ~AfterNextTriesRead() {
    p11::setAfterTriesReadForTesting(nullptr);
    work_() = nullptr;
  }
  AfterNextTriesRead(const AfterNextTriesRead&) = delete;
  AfterNextTriesRead& operator=(const AfterNextTriesRead&) = delete;

 private:
  static std::function<void()>& work_() {
    static std::function<void()> work;
    return work;
  }
  static void run() {
    std::function<void()> work = std::move(work_());
    work_() = nullptr;
    if (work) work();
  }
};

CK_RV SetPin(CK_SESSION_HANDLE session, std::string from, std::string to) {
  return C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(&from[0]), from.size(),
                  reinterpret_cast<CK_UTF8CHAR_PTR>(&to[0]), to.size());
}

CK_RV Login(CK_SESSION_HANDLE session, std::string pin) {
  return C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]), pin.size());
}

// The key has few tries left when the token information is first asked for.
// Its reading of the tries has the key's answer when another session's PIN
// change (which puts the tries back to 6) completes: that call answers what
// it read, but the next one reads the key again instead of keeping flags
// from before the change.
TEST(P11TokenFlags, FlagsReadBeforeAPinChangeThatCompletedMeanwhileAreNotKept) {
  const struct {
    const char* name;
    int wrongChanges;   // PIN changes with a wrong old PIN first, each a try
    CK_FLAGS readFlags; // what the held reading finds
  } cases[] = {
      {"two tries left", 0, CKF_USER_PIN_COUNT_LOW},
      {"the final try", 1, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
  };
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  int plugged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "sg" + std::to_string(plugged++);
    ASSERT_TRUE(emulator.plug(key, "7007", "fewtries"));
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    CK_SESSION_HANDLE changer = 0;
    ASSERT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &changer), CKR_OK);
    for (int i = 0; i < c.wrongChanges; ++i) ASSERT_EQ(SetPin(changer, "11111111", kNewPin), CKR_PIN_INCORRECT);

    CK_RV changed = CKR_GENERAL_ERROR;
    bool ran = false;
    CK_TOKEN_INFO first{};
    {
      const AfterNextTriesRead meanwhile([&] {
        ran = true;
        changed = std::async(std::launch::async, [&] { return SetPin(changer, kUserPin, kNewPin); }).get();
      });
      ASSERT_EQ(C_GetTokenInfo(slot, &first), CKR_OK);
    }
    ASSERT_TRUE(ran) << "the token information read no tries";
    ASSERT_EQ(changed, CKR_OK);
    EXPECT_EQ(emulator.state(key).pinTries(), 6);
    EXPECT_EQ(first.flags, kAlwaysSet | c.readFlags);

    CK_TOKEN_INFO after{};
    ASSERT_EQ(C_GetTokenInfo(slot, &after), CKR_OK);
    EXPECT_EQ(after.flags, kAlwaysSet) << "flags read before the PIN change were kept";
    // Read again, the flags are kept from now on.
    ASSERT_EQ(C_GetTokenInfo(slot, &after), CKR_OK);
    EXPECT_EQ(after.flags, kAlwaysSet);

    CK_SESSION_HANDLE user = 0;
    ASSERT_EQ(C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &user), CKR_OK);
    EXPECT_EQ(Login(user, kNewPin), CKR_OK);
    EXPECT_EQ(C_CloseAllSessions(slot), CKR_OK);
    ASSERT_TRUE(emulator.unplug(key));
  }
}

}  // namespace
