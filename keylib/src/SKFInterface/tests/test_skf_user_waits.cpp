// While one thread's call waits for the user on a key (the confirmation
// window and the key's button, the PIN dialog), the library's other calls
// go on: those that need that key wait for it without holding up the rest,
// those that need no key answer at once, and what each call records after
// its wait lands on the objects it began with.

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SkfSigningFixture.h"

namespace {

using namespace skfsigning;

constexpr ULONG kOk = SAR_OK;
// Longer than any call that needs no key takes, far shorter than a user.
constexpr std::chrono::seconds kAnswersWithin(10);

bool ready(const std::future<ULONG>& call) {
  return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

class SkfUserWaits : public SkfSigning {
 protected:
  std::string holdFile() { return folder_.file("answer"); }
  void answer() { testsupport::WriteAll(holdFile(), ""); }
};

// The calls on the key of a waiting signature, each with the check of its
// own result once the user confirmed: empty, or what was wrong.
enum class SameKeyCall { PinInformation, Connection, ContainerList, SecondApplication };

class SkfSameKeyWaits : public SkfUserWaits, public ::testing::WithParamInterface<SameKeyCall> {
 protected:
  std::future<std::string> start(SameKeyCall call, const BankKey& key) {
    return std::async(std::launch::async, [this, call, key]() -> std::string {
      switch (call) {
        case SameKeyCall::PinInformation: {
          ULONG maxRetry = 0, remainRetry = 0;
          BOOL defaultPin = TRUE;
          const ULONG rv = getPinInfo(key.application, USER_TYPE, &maxRetry, &remainRetry, &defaultPin);
          if (rv != kOk || maxRetry != 6 || remainRetry != 6 || defaultPin != FALSE)
            return "SKF_GetPINInfo " + std::to_string(rv) + " " + std::to_string(remainRetry);
          return "";
        }
        case SameKeyCall::Connection: {
          std::string name = nameOf(key.name);
          DEVHANDLE again = nullptr;
          const ULONG rv = connectDev(&name[0], &again);
          // The key's connection serves again: the same handle.
          return rv == kOk && again == key.device ? "" : "SKF_ConnectDev " + std::to_string(rv);
        }
        case SameKeyCall::ContainerList: {
          ULONG size = 512;
          std::string list(size, '\0');
          const ULONG rv = enumContainer(key.application, &list[0], &size);
          list.resize(rv == kOk ? size : 0);
          if (rv != kOk || list.find(key.serial + "_SM2") == std::string::npos ||
              list.find(key.serial + "_RSA") == std::string::npos)
            return "SKF_EnumContainer " + std::to_string(rv);
          return "";
        }
        case SameKeyCall::SecondApplication: {
          std::string name = "SECOND_APP";
          HAPPLICATION second = nullptr;
          const ULONG rv = openApplication(key.device, &name[0], &second);
          return rv == kOk && second != nullptr && second != key.application ? ""
                                                                              : "SKF_OpenApplication " +
                                                                                    std::to_string(rv);
        }
      }
      return "unknown call";
    });
  }
};

// A signature waits at the key's button; a second thread's call on that key
// waits for it, a third thread lists the devices and reads the device record
// (answers). Each call's result is checked once the user pressed.
TEST_P(SkfSameKeyWaits, CallsOnTheKeyWaitWhileTheRestAnswer) {
  const BankKey key = connectBank("uw1");
  ASSERT_NE(key.sm2, nullptr);
  const std::string sm2PublicPem = sm2Pem(key);
  WaitingSignature signing;
  ASSERT_TRUE(startWaitingSignature(key, signing));

  std::future<std::string> onTheKey = start(GetParam(), key);
  // The call reaches the key before the device list is asked for (else the
  // list could slip in before it on a library that holds its lock).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::future<bool> others = listAndRecord(key, signing.before);
  const bool answered = others.wait_for(kAnswersWithin) == std::future_status::ready;
  EXPECT_TRUE(answered) << "SKF_EnumDev and SKF_GetDevInfo waited for the user";
  EXPECT_FALSE(ready(signing.result)) << "the signature ended before the user confirmed";
  EXPECT_NE(onTheKey.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the call did not wait for the key";

  EXPECT_TRUE(emulator_.button(key.name, KeyButton::Press));
  EXPECT_EQ(signing.result.get(), kOk);
  EXPECT_TRUE(others.get());
  expectShown(*signing.popup, kTransaction);
  EXPECT_TRUE(sm2Verifies(sm2PublicPem, kTransaction, signing.signature));
  EXPECT_EQ(onTheKey.get(), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, SkfSameKeyWaits,
                         ::testing::Values(SameKeyCall::PinInformation, SameKeyCall::Connection,
                                           SameKeyCall::ContainerList, SameKeyCall::SecondApplication),
                         [](const ::testing::TestParamInfo<SameKeyCall>& info) -> std::string {
                           switch (info.param) {
                             case SameKeyCall::PinInformation: return "PinInformation";
                             case SameKeyCall::Connection: return "Connection";
                             case SameKeyCall::ContainerList: return "ContainerList";
                             case SameKeyCall::SecondApplication: return "SecondApplication";
                           }
                           return "Unknown";
                         });

// verify, sign, generate: the signature used up the verified PIN, the
// application is still logged in and the key asks for the PIN during the
// generation. The device list answers meanwhile.
TEST_F(SkfUserWaits, TheDeviceListAnswersWhileAKeyPairGenerationAsksForThePin) {
  const BankKey key = connectBank("uw2");
  ASSERT_NE(key.rsa, nullptr);
  ASSERT_EQ(verifyUserPin(key), kOk);
  std::string containerName = "generated";
  HCONTAINER container = nullptr;
  ASSERT_EQ(createContainer(key.application, &containerName[0], &container), kOk);
  std::string digest(32, '\x42');
  std::vector<BYTE> rsaSignature(256);
  ULONG rsaLength = 256;
  ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, rsaSignature.data(), &rsaLength), kOk);

  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": ")" + std::string(kPin) + R"(", "hold": ")" +
                        holdFile() + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  ECCPUBLICKEYBLOB blob{};
  std::future<ULONG> generating =
      std::async(std::launch::async, [&] { return SKF_BIND(*skf_, SKF_GenECCKeyPair)(container, SGD_SM2_1, &blob); });
  ASSERT_TRUE(popup.waitForRequests(1));

  std::future<ULONG> listing = std::async(std::launch::async, [&] {
    ULONG size = 0;
    return enumDev(TRUE, nullptr, &size);
  });
  EXPECT_EQ(listing.wait_for(kAnswersWithin), std::future_status::ready) << "SKF_EnumDev waited for the user";
  EXPECT_FALSE(ready(generating)) << "the generation ended before the user answered";
  answer();
  ASSERT_EQ(generating.get(), kOk);
  EXPECT_EQ(listing.get(), kOk);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});

  // The container holds the pair the call answered.
  ULONG type = 0;
  EXPECT_EQ(getContainerType(container, &type), kOk);
  EXPECT_EQ(type, 2u);
  ECCPUBLICKEYBLOB exported{};
  ULONG length = sizeof exported;
  ASSERT_EQ(SKF_BIND(*skf_, SKF_ExportPublicKey)(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length), kOk);
  EXPECT_EQ(length, sizeof exported);
  EXPECT_EQ(std::memcmp(&exported, &blob, sizeof blob), 0);
}

// An application closed and opened again under its handle while a PIN
// verification waits for the user is another object: the verification's
// login does not carry over to it. The key's answer is still the call's.
TEST_F(SkfUserWaits, AnApplicationOpenedAgainDuringAVerificationIsNotLoggedIn) {
  const BankKey key = connectBank("uw3");
  ASSERT_NE(key.application, nullptr);
  PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": ")" + std::string(kPin) + R"(", "hold": ")" +
                        holdFile() + R"("}])",
                    false);
  ASSERT_TRUE(popup.started());
  ULONG retry = 0;
  std::future<ULONG> verifying =
      std::async(std::launch::async, [&] { return verifyPin(key.application, USER_TYPE, nullptr, &retry); });
  ASSERT_TRUE(popup.waitForRequests(1));

  EXPECT_EQ(closeApplication(key.application), kOk);
  std::string appName = "MAROVIA_TUVK_UKEY_APP";
  HAPPLICATION reopened = nullptr;
  std::future<ULONG> reopening =
      std::async(std::launch::async, [&] { return openApplication(key.device, &appName[0], &reopened); });
  // The reopening reaches the key before the user answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  answer();
  EXPECT_EQ(verifying.get(), kOk);
  EXPECT_EQ(retry, 6u);
  ASSERT_EQ(reopening.get(), kOk);
  EXPECT_EQ(reopened, key.application) << "the handle value is given out again";
  EXPECT_EQ(popup.finish(), 0);

  // Creating a container needs a logged-in application; the PIN the key
  // accepted stays the process's, so nothing asks again.
  std::string containerName = "after-reopen";
  HCONTAINER container = nullptr;
  EXPECT_EQ(createContainer(reopened, &containerName[0], &container), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  // Logged in by a verification of its own.
  ASSERT_EQ(verifyUserPin(BankKey{key.name, key.serial, key.device, reopened}), kOk);
  EXPECT_EQ(createContainer(reopened, &containerName[0], &container), kOk);
}

}  // namespace
