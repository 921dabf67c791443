// While one thread's call waits for the user on a key (the confirmation
// window and the key's button, the PIN dialog), the library's other calls
// go on: those that need that key wait for it without holding up the rest,
// those that need no key answer at once, and what each call records after
// its wait lands on the objects it began with.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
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
  // The pop-up double's script: one PIN dialog that answers the user PIN
  // once the test calls answer().
  std::string heldPinDialog() {
    return R"([{"expect": "q", "reply": "pin", "pin": ")" + std::string(kPin) + R"(", "hold": ")" + holdFile() +
           R"("}])";
  }
  // A verification of the user PIN, waiting at the held PIN dialog.
  std::future<ULONG> verifyingAtTheDialog(HAPPLICATION application, PopupDouble& popup, ULONG* retry) {
    std::future<ULONG> verifying =
        std::async(std::launch::async, [this, application, retry] { return verifyPin(application, USER_TYPE, nullptr, retry); });
    EXPECT_TRUE(popup.waitForRequests(1));
    return verifying;
  }
  // A call (random bytes) that the key holds until the file release is
  // written; the future is valid only when the call reached the key.
  std::future<ULONG> randomHeldAtTheKey(DEVHANDLE device, const std::string& keyName, const std::string& release) {
    const auto genRandom = SKF_BIND(*skf_, SKF_GenRandom);
    KeyFault busy;
    busy.action = KeyFault::Action::Hold;
    busy.value = release;
    if (!emulator_.fault(keyName, busy)) return {};
    std::future<ULONG> holding = std::async(std::launch::async, [genRandom, device] {
      BYTE random[16];
      return genRandom(device, random, sizeof random);
    });
    EXPECT_TRUE(KeyEmulator::holdBegan(release)) << "the call never reached the key";
    return holding;
  }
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

  PopupDouble popup(heldPinDialog(), false);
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
// verification waits for the user: the opening waits for the key, which the
// verification holds, so the object under the handle cannot change while
// the user is asked. The verification's login lands on the closed object
// (nowhere); the application opened after it is another object, not logged
// in. The key's answer is still the call's.
TEST_F(SkfUserWaits, AnApplicationOpenedAgainWaitsForAVerificationAndIsNotLoggedIn) {
  const BankKey key = connectBank("uw3");
  ASSERT_NE(key.application, nullptr);
  PopupDouble popup(heldPinDialog(), false);
  ASSERT_TRUE(popup.started());
  ULONG retry = 0;
  std::future<ULONG> verifying = verifyingAtTheDialog(key.application, popup, &retry);
  ASSERT_FALSE(HasFailure()) << "the verification never reached the PIN dialog";

  EXPECT_EQ(closeApplication(key.application), kOk);
  std::string appName = "MAROVIA_TUVK_UKEY_APP";
  HAPPLICATION reopened = nullptr;
  std::future<ULONG> reopening =
      std::async(std::launch::async, [&] { return openApplication(key.device, &appName[0], &reopened); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ready(reopening)) << "the application was opened while the verification held the key";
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

// Where the object under a handle can change: while a verification waits
// for the key's work lock, another call holding it (busy at the key) after
// the application was closed opens one under the same handle value. The
// verification then answers for a closed handle: it sends no PIN and the
// new object is not logged in.
TEST_F(SkfUserWaits, AVerificationWaitingForTheKeyDoesNotLogInAnApplicationOpenedUnderItsHandle) {
  const BankKey key = connectBank("uw4");
  ASSERT_NE(key.application, nullptr);
  KeyFault busy;
  busy.action = KeyFault::Action::Hold;  // the next command, whatever it is
  busy.value = holdFile();
  ASSERT_TRUE(emulator_.fault(key.name, busy));
  std::string secondName = "SECOND_APP";
  HAPPLICATION second = nullptr;
  std::future<ULONG> opening =
      std::async(std::launch::async, [&] { return openApplication(key.device, &secondName[0], &second); });
  ASSERT_TRUE(KeyEmulator::holdBegan(holdFile())) << "the opening never reached the key";

  markCommands(key.name);
  std::atomic<pid_t> verifier{0};
  ULONG retry = 0;
  std::future<ULONG> verifying = std::async(std::launch::async, [&] {
    verifier = static_cast<pid_t>(syscall(SYS_gettid));
    std::string pin = kPin;
    return verifyPin(key.application, USER_TYPE, &pin[0], &retry);
  });
  // No thread holds the library's lock now: the verification sleeps on the
  // key's work lock, with its application found.
  while (verifier == 0) std::this_thread::yield();
  ASSERT_TRUE(testsupport::WaitForThreadToBlock(verifier)) << "the verification never waited for the key";
  EXPECT_EQ(closeApplication(key.application), kOk);
  answer();

  ASSERT_EQ(opening.get(), kOk);
  EXPECT_EQ(second, key.application) << "the handle value is given out again";
  EXPECT_EQ(verifying.get(), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_FALSE(sentSince(key.name, "80200001")) << "the PIN went to the key";
  std::string containerName = "anything";
  EXPECT_EQ(deleteContainer(second, &containerName[0]), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
}

// A logout while a verification waits for the user stands: the key's answer
// is the verification's result, the application stays logged out and the
// PIN is not kept.
TEST_F(SkfUserWaits, ALogoutDuringAVerificationStands) {
  const BankKey key = connectBank("uw5");
  ASSERT_NE(key.application, nullptr);
  PopupDouble popup(heldPinDialog(), false);
  ASSERT_TRUE(popup.started());
  ULONG retry = 0;
  std::future<ULONG> verifying = verifyingAtTheDialog(key.application, popup, &retry);
  ASSERT_FALSE(HasFailure()) << "the verification never reached the PIN dialog";
  std::future<ULONG> loggingOut = std::async(std::launch::async, [&] { return clearSecureState(key.application); });
  ASSERT_EQ(loggingOut.wait_for(kAnswersWithin), std::future_status::ready) << "the logout waited for the user";
  EXPECT_EQ(loggingOut.get(), kOk);
  EXPECT_FALSE(ready(verifying)) << "the verification ended before the user answered";
  answer();
  EXPECT_EQ(verifying.get(), kOk);
  EXPECT_EQ(retry, 6u);
  EXPECT_EQ(popup.finish(), 0);

  std::string containerName = "anything";
  EXPECT_EQ(deleteContainer(key.application, &containerName[0]), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  // A signature asks for the PIN: none was kept.
  PopupDouble asking(kAskPin, false);
  ASSERT_TRUE(asking.started());
  std::string digest(32, '\x42');
  std::vector<BYTE> signature(256);
  ULONG length = 256;
  EXPECT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, signature.data(), &length), kOk);
  EXPECT_EQ(asking.finish(), 0);
  EXPECT_EQ(asking.summary(), std::vector<std::string>{"q"});
}

// A call that waits for a busy key (its command held at the key) holds up
// no call that needs no key: the device list, the device's presence and its
// record (as the opening of the application read it) answer meanwhile.
// Each call's result is checked once the key answers.
TEST_F(SkfUserWaits, CallsWaitingForABusyKeyHoldUpNoCallThatNeedsNone) {
  const BankKey key = connectBank("uw6");
  ASSERT_NE(key.application, nullptr);
  struct Call {
    const char* name;
    std::function<std::string()> run;  // empty, or what was wrong
  };
  const Call calls[] = {
      {"SKF_GetPINInfo",
       [&]() -> std::string {
         ULONG maxRetry = 0, remainRetry = 0;
         BOOL defaultPin = TRUE;
         const ULONG rv = getPinInfo(key.application, USER_TYPE, &maxRetry, &remainRetry, &defaultPin);
         return rv == kOk && maxRetry == 6 && remainRetry == 6 && defaultPin == FALSE ? "" : std::to_string(rv);
       }},
      {"SKF_GenRandom",
       [&]() -> std::string {
         std::vector<BYTE> random(16);
         const ULONG rv = SKF_BIND(*skf_, SKF_GenRandom)(key.device, random.data(), 16);
         return rv == kOk ? "" : std::to_string(rv);
       }},
      {"SKF_ConnectDev",
       [&]() -> std::string {
         std::string again = nameOf(key.name);
         DEVHANDLE device = nullptr;
         const ULONG rv = connectDev(&again[0], &device);
         // The key's connection serves again: the same handle.
         return rv == kOk && device == key.device ? "" : std::to_string(rv);
       }},
  };
  std::string name = nameOf(key.name);
  const std::string serial = serialOf(key.name);
  int round = 0;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    const std::string release = holdFile() + std::to_string(++round);
    KeyFault busy;
    busy.action = KeyFault::Action::Hold;  // the call's first command
    busy.value = release;
    ASSERT_TRUE(emulator_.fault(key.name, busy));
    std::future<std::string> waiting = std::async(std::launch::async, call.run);
    ASSERT_TRUE(KeyEmulator::holdBegan(release)) << "the call never reached the key";

    std::future<bool> others = std::async(std::launch::async, [&] {
      ULONG size = 0, state = DEV_ABSENT_STATE;
      DEVINFO info{};
      return enumDev(TRUE, nullptr, &size) == kOk && size > 0 && getDevState(&name[0], &state) == kOk &&
             state == DEV_PRESENT_STATE && getDevInfo(key.device, &info) == kOk &&
             std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber)) == serial;
    });
    const bool answered = others.wait_for(kAnswersWithin) == std::future_status::ready;
    EXPECT_TRUE(answered) << "SKF_EnumDev, SKF_GetDevState or SKF_GetDevInfo waited for the key";
    EXPECT_NE(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
        << "the call ended before the key answered";
    testsupport::WriteAll(release, "");
    EXPECT_EQ(waiting.get(), "");
    EXPECT_TRUE(others.get());
  }
}

// While a call waits for the user on a key, SKF_GetDevInfo answers the
// record read last on the connection: by an earlier SKF_GetDevInfo, or by
// the opening of an application. The device list answers too.
TEST_F(SkfUserWaits, TheDeviceRecordAnswersWhileACallWaitsForTheUser) {
  const auto initDevice = SKF_BIND(*skf_, SKF_InitDevice);
  struct Wait {
    const char* name;
    bool open;  // the application is opened before the wait, else SKF_GetDevInfo reads the record
    const char* script;                // the pop-up double's
    std::function<ULONG(DEVHANDLE, HAPPLICATION)> call;
    std::function<void(const std::string&)> release;  // the user answers
  };
  const std::string verifyScript =
      R"([{"expect": "q", "reply": "pin", "pin": ")" TUVK_DEFAULT_USER_PIN R"(", "hold": ")" + holdFile() + R"("}])";
  const std::string initScript = R"([{"expect": "w", "reply": "status", "status": 0},
                                     {"expect": "a3", "reply": "status", "status": 0}])";
  const Wait waits[] = {
      {"the initialisation at the key's button, after a reading of the record", false, initScript.c_str(),
       [&](DEVHANDLE device, HAPPLICATION) { return initDevice(device); },
       [&](const std::string& keyName) { EXPECT_TRUE(emulator_.button(keyName, KeyButton::Press)); }},
      {"the verification at the PIN dialog, after the connection and the opening", true, verifyScript.c_str(),
       [&](DEVHANDLE, HAPPLICATION application) {
         ULONG retry = 0;
         return verifyPin(application, USER_TYPE, nullptr, &retry);
       },
       [&](const std::string&) { answer(); }},
  };
  int round = 0;
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    const std::string keyName = "ur" + std::to_string(++round);
    const DEVHANDLE device = plugAndConnect(keyName);
    ASSERT_NE(device, nullptr);
    const std::string serial = serialOf(keyName);
    const HAPPLICATION application = wait.open ? openApp(device) : nullptr;
    DEVINFO before{};
    if (!wait.open) {
      ASSERT_EQ(getDevInfo(device, &before), kOk);
    }
    PopupDouble popup(wait.script, false);
    ASSERT_TRUE(popup.started());
    std::future<ULONG> waiting = std::async(std::launch::async, [&] { return wait.call(device, application); });
    ASSERT_TRUE(popup.waitForRequests(1));

    std::future<bool> others = std::async(std::launch::async, [&] {
      ULONG size = 0;
      DEVINFO info{};
      return enumDev(TRUE, nullptr, &size) == kOk && size > 0 && getDevInfo(device, &info) == kOk &&
             std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber)) == serial;
    });
    const bool answered = others.wait_for(kAnswersWithin) == std::future_status::ready;
    EXPECT_TRUE(answered) << "SKF_EnumDev and SKF_GetDevInfo waited for the user";
    EXPECT_FALSE(ready(waiting)) << "the call ended before the user answered";
    wait.release(keyName);
    EXPECT_EQ(waiting.get(), kOk);
    EXPECT_TRUE(others.get()) << "the device list or the record was wrong";
    EXPECT_EQ(popup.finish(), 0);
  }
}

// The record answered while another call holds the key comes from what
// the connection read last, and is written field by field: the spare bytes
// of Reserved after the product text stay as this caller's buffer had them,
// whatever the buffer of the call that read it held.
TEST_F(SkfUserWaits, TheRecordOfABusyKeyLeavesTheCallersSpareBytes) {
  constexpr size_t kSpare = 247;  // Reserved (230) + "TUVK_UKEY|1.0.0.1"
  const struct {
    const char* name;
    bool open;  // the opening of an application reads the record, else SKF_GetDevInfo
  } reads[] = {{"read by SKF_GetDevInfo", false}, {"read by the opening of an application", true}};
  int round = 0;
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    const std::string keyName = "us" + std::to_string(++round);
    const DEVHANDLE device = plugAndConnect(keyName);
    ASSERT_NE(device, nullptr);
    const std::string serial = serialOf(keyName);
    if (read.open) {
      ASSERT_NE(openApp(device), nullptr);
    } else {
      unsigned char earlier[sizeof(DEVINFO)];
      std::memset(earlier, 0x5A, sizeof earlier);
      ASSERT_EQ(getDevInfo(device, reinterpret_cast<DEVINFO*>(earlier)), kOk);
      for (size_t i = kSpare; i < sizeof earlier; ++i) EXPECT_EQ(earlier[i], 0x5A) << i;
    }

    const std::string release = holdFile() + std::to_string(round);
    std::future<ULONG> holding = randomHeldAtTheKey(device, keyName, release);
    ASSERT_TRUE(holding.valid());

    unsigned char raw[sizeof(DEVINFO)];
    std::memset(raw, 0xA5, sizeof raw);
    std::future<ULONG> reading =
        std::async(std::launch::async, [&] { return getDevInfo(device, reinterpret_cast<DEVINFO*>(raw)); });
    const bool answered = reading.wait_for(kAnswersWithin) == std::future_status::ready;
    EXPECT_TRUE(answered) << "SKF_GetDevInfo waited for the busy key";
    testsupport::WriteAll(release, "");
    EXPECT_EQ(holding.get(), kOk);
    ASSERT_EQ(reading.get(), kOk);
    const DEVINFO* info = reinterpret_cast<const DEVINFO*>(raw);
    EXPECT_EQ(std::string(info->SerialNumber, strnlen(info->SerialNumber, sizeof info->SerialNumber)), serial);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 230), 17), "TUVK_UKEY|1.0.0.1");
    for (size_t i = kSpare; i < sizeof raw; ++i) EXPECT_EQ(raw[i], 0xA5) << i;
  }
}

// A call holds the key at the PIN dialog while the key is pulled, and
// another key may be put in its port: the same node, so the same name. The
// old handle's record is no longer that of a key that is there: it is not
// answered, and the old connection reaches neither key. A new connection
// reaches the other key.
TEST_F(SkfUserWaits, AKeyPulledWhileACallHoldsItIsNotAnsweredOnItsOldHandle) {
  const struct {
    const char* name;
    bool another;  // another key is put in the port
  } pulls[] = {{"pulled", false}, {"pulled and another key put in its port", true}};
  int round = 0;
  for (const auto& pull : pulls) {
    SCOPED_TRACE(pull.name);
    const std::string keyName = "up" + std::to_string(++round);
    const DEVHANDLE device = plugAndConnect(keyName);
    ASSERT_NE(device, nullptr);
    const std::string first = serialOf(keyName);
    const HAPPLICATION application = openApp(device);
    ASSERT_NE(application, nullptr);
    DEVINFO info{};
    ASSERT_EQ(getDevInfo(device, &info), kOk);
    std::remove(holdFile().c_str());  // the last round's answer
    PopupDouble popup(heldPinDialog(), false);
    ASSERT_TRUE(popup.started());
    ULONG retry = 0;
    std::future<ULONG> verifying = verifyingAtTheDialog(application, popup, &retry);

    ASSERT_TRUE(emulator_.unplug(keyName));
    if (pull.another) {
      ASSERT_TRUE(emulator_.plugAnother(keyName, "7007"));
    }
    DEVINFO seen{};
    std::future<ULONG> reading = std::async(std::launch::async, [&] { return getDevInfo(device, &seen); });
    // A key whose node is gone fails at once; under another key's node the
    // old connection answers for itself once the dialog lets it go.
    if (!pull.another) {
      EXPECT_EQ(reading.wait_for(kAnswersWithin), std::future_status::ready) << "SKF_GetDevInfo waited for the user";
    }
    answer();
    EXPECT_NE(verifying.get(), kOk);
    const ULONG rv = reading.get();
    EXPECT_NE(rv, kOk) << "answered " << std::string(seen.SerialNumber, strnlen(seen.SerialNumber, sizeof seen.SerialNumber))
                       << ", the first key's serial being " << first;
    EXPECT_EQ(popup.finish(), 0);

    if (!pull.another) continue;
    const std::string other = serialOf(keyName);
    ASSERT_NE(other, first);
    std::string name = nameOf(keyName);
    DEVHANDLE again = nullptr;
    ASSERT_EQ(connectDev(&name[0], &again), kOk);
    ASSERT_EQ(getDevInfo(again, &info), kOk);
    EXPECT_EQ(std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber)), other);
  }
}

// A record is kept only while the connection that read it is sound: after
// a failed reading, or a disconnection, SKF_GetDevInfo on the busy key waits
// for it and reads the record from the key.
TEST_F(SkfUserWaits, AFailedReadingOrADisconnectionDropsTheKeptRecord) {
  enum class Drop { FailedReading, FailedOpening, Disconnection };  // of one of two connections
  const struct {
    const char* name;
    Drop drop;
  } drops[] = {{"a failed reading", Drop::FailedReading},
               {"a failed opening of an application", Drop::FailedOpening},
               {"a disconnection", Drop::Disconnection}};
  int round = 0;
  for (const auto& drop : drops) {
    SCOPED_TRACE(drop.name);
    const std::string keyName = "ud" + std::to_string(++round);
    const DEVHANDLE device = plugAndConnect(keyName);
    ASSERT_NE(device, nullptr);
    std::string name = nameOf(keyName);
    DEVHANDLE again = nullptr;
    ASSERT_EQ(connectDev(&name[0], &again), kOk);
    DEVINFO info{};
    ASSERT_EQ(getDevInfo(device, &info), kOk);
    if (drop.drop == Drop::Disconnection) {
      ASSERT_EQ(disconnectDev(device), kOk);
    } else {
      KeyFault unreadable;
      unreadable.match = "00b0";  // the token name, read at every reading
      unreadable.value = "6f00";
      ASSERT_TRUE(emulator_.fault(keyName, unreadable));
      if (drop.drop == Drop::FailedReading) {
        ASSERT_EQ(getDevInfo(device, &info), static_cast<ULONG>(SAR_FAIL));
      } else {
        std::string appName = "MAROVIA_TUVK_UKEY_APP";
        HAPPLICATION application = nullptr;
        ASSERT_EQ(openApplication(device, &appName[0], &application), static_cast<ULONG>(SAR_FAIL));
      }
    }

    const std::string release = holdFile() + "-drop" + std::to_string(round);
    std::future<ULONG> holding = randomHeldAtTheKey(device, keyName, release);
    ASSERT_TRUE(holding.valid());
    std::future<ULONG> reading = std::async(std::launch::async, [&] { return getDevInfo(device, &info); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(ready(reading)) << "the record kept before " << drop.name << " was answered";
    testsupport::WriteAll(release, "");
    EXPECT_EQ(holding.get(), kOk);
    EXPECT_EQ(reading.get(), kOk);
    EXPECT_EQ(std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber)), serialOf(keyName));
  }
}

}  // namespace
