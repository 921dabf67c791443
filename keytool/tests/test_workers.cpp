// The key tool's threads without a window: the wake-up watch that a second
// start reaches, the PIN result slot, and the PIN worker on an emulated key while the window's
// thread keeps reading the same key through the token API. Built and run
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CoreEventLoop.h"
#include "KeyEmulatorFixture.h"
#include "PinWorker.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "TokenApi.h"
#include "WakeUpWatch.h"

namespace {

using Clock = std::chrono::steady_clock;

class StandInWindow : public QObject {
  Q_OBJECT

public:
  int wakeUps = 0;

public slots:
  void RefreshDevAndShow() { ++wakeUps; }
};

using keytooltest::CoreApp;
using keytooltest::SpinCoreUntil;

// Each wake-up file is heard: through inotify while the watch's looks are an
// hour apart, or by the looks alone where inotify cannot be had (no
// descriptor left while the watch is made).
TEST(WakeUpWatch, EachWakeUpFileRefreshesOnceAndStoppingEndsTheThreadAtOnce) {
  CoreApp();
  const struct {
    const char* what;
    int lookEveryMs;
    bool withInotify;
  } cases[] = {
      {"inotify", 3600 * 1000, true},
      {"looks alone", 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir scratch;
    const std::string path = scratch.file("refresh");
    StandInWindow window;
    std::unique_ptr<WakeUpWatch> watch;
    if (c.withInotify) {
      watch = std::make_unique<WakeUpWatch>(&window, path, c.lookEveryMs);
    } else {
      rlimit files;
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
      rlimit none = files;
      none.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
      watch = std::make_unique<WakeUpWatch>(&window, path, c.lookEveryMs);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    // The second file comes while the watch waits after taking the first:
    // only what it hears in that wait, or its next look, finds it.
    for (int wakeUp = 1; wakeUp <= 2; ++wakeUp) {
      ASSERT_TRUE(CreateWakeUpFile(path.c_str()));
      ASSERT_TRUE(SpinCoreUntil([&] { return window.wakeUps == wakeUp; }, 10000)) << "wake-up " << wakeUp;
      EXPECT_NE(access(path.c_str(), F_OK), 0) << "the file was taken";
    }
    // Stopping does not wait for the watch's next look.
    const auto start = Clock::now();
    watch.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.wakeUps, 2);
  }
}

// Workers that end one after the other before the window takes a result:
// each waits for the one before it to be taken, and the window takes them
// all, in the order they ended.
TEST(PinResultSlot, AResultNotYetTakenIsNeverReplaced) {
  CoreApp();
  const struct {
    const char* what;
    std::vector<int> results;
  } cases[] = {
      {"two keys' first PINs", {kPinOpFirstPin, kPinOpFirstPin | 0x2D}},
      {"a key set up, then two PIN changes",
       {kPinOpInitToken, kPinOpChangePin | 0x24, kPinOpChangePin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PinResultSlot slot;
    slot.Store(c.results.front());
    for (std::size_t i = 1; i < c.results.size(); ++i) {
      std::atomic<bool> stored{false};
      std::thread worker([&] {
        slot.Store(c.results[i]);
        stored = true;
      });
      // The worker is at the slot: waiting for it, or (wrongly) done.
      EXPECT_TRUE(SpinCoreUntil([&] { return slot.Waiting() == 1 || stored.load(); }, 60000));
      EXPECT_FALSE(stored.load()) << "result " << i << " stored over result " << i - 1;
      EXPECT_EQ(slot.Take(), c.results[i - 1]) << "result " << i - 1;
      worker.join();
      EXPECT_EQ(slot.Waiting(), 0);
    }
    EXPECT_EQ(slot.Take(), c.results.back());
    EXPECT_TRUE(slot.Empty());
    EXPECT_EQ(slot.Take(), kNoPinResult);
  }
}

// Each worker outcome: the operation ORed with the token API's code.
int AwaitWorker() {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int result = kNoPinResult;
  while ((result = g_initCartRV.Take()) == kNoPinResult && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (PinWorkersRunning() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return result;
}

TEST(PinWorker, ChangesThePinWhileTheWindowsThreadReadsTheSameKey) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug("sg0", "7007", "enrolled"));
  std::string name = emulator.socketPath("sg0", "7007") + '\x70' + '\x07';
  DeviceDescription description(
      ByteArray(reinterpret_cast<const unsigned char*>(name.data()), static_cast<unsigned>(name.size())),
      DeviceDescription::kScsiGeneric, ByteArray());
  Handle device;
  ASSERT_EQ(T_OpenDevice(description, device).code(), UKEY_OK);

  // Meanwhile the window's thread lists the key's containers and tries, as a
  // refresh does; every answer stays the same throughout.
  std::atomic<bool> working{true};
  std::vector<std::string> odd;
  std::thread reader([&] {
    while (working.load()) {
      std::vector<ContainerInfo> containers;
      if (T_EnumContainer(device, containers) != UKEY_OK || containers.size() != 2) odd.push_back("containers");
      const int tries = T_GetPinRetryTimes(device);
      if (tries != 6) odd.push_back("tries " + std::to_string(tries));
      bool isDefault = false;
      if (T_IsDefaultPin(device, isDefault) != UKEY_OK) odd.push_back("default PIN");
    }
  });
  const struct {
    const char* from;
    const char* to;
    int code;
  } changes[] = {
      {TUVK_DEFAULT_USER_PIN, "24681357", 0},
      {"24681357", TUVK_DEFAULT_USER_PIN, 0},
  };
  for (const auto& change : changes) {
    StartPinWorker(new ThreadParam(kPinOpChangePin, device, change.from, change.to));
    EXPECT_EQ(AwaitWorker(), kPinOpChangePin | change.code) << change.from << " to " << change.to;
  }
  working = false;
  reader.join();
  EXPECT_TRUE(odd.empty()) << odd.front();
  EXPECT_EQ(PinWorkersRunning(), 0);
  EXPECT_EQ(T_RealCloseDevice(device).code(), UKEY_OK);
}

}  // namespace

#include "test_workers.moc"
