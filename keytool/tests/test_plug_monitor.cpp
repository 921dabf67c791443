// The plug-in monitor in-process, over umockdev's testbed and libusb, with a
// stand-in window: the refreshes an arrival asks for, the client start and
// the pages once the key count changes, the PIN cache that leaves with a
// key, and how quickly it stops.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CoreEventLoop.h"
#include "KeyShm.h"
#include "PlugMonitor.h"
#include "UKeyPin.h"
#include "UsbKeyBed.h"

namespace {

using Clock = std::chrono::steady_clock;

class StandInWindow : public QObject {
  Q_OBJECT

public:
  std::vector<Clock::time_point> refreshes;
  // Calls in order: "refresh", "client", "pages".
  std::vector<std::string> calls;
  std::atomic<int> keyCount{0};
  // The key count moves by one at this refresh (0: never).
  int countChangesAt = 0;

  // Like the tool's window while a dialog or a PIN worker runs: asked
  // refreshes wait and run once when released.
  bool held = false;
  bool pending = false;
  std::atomic<int> refreshesRun{0};
  void Release() {
    held = false;
    if (pending) {
      pending = false;
      RefreshDev();
    }
  }

public slots:
  int RefreshDev() {
    if (held) {
      pending = true;
      return 0;
    }
    refreshes.push_back(Clock::now());
    calls.push_back("refresh");
    if (static_cast<int>(refreshes.size()) == countChangesAt) ++keyCount;
    ++refreshesRun;  // once the count stands, as the tool's window does
    return 0;
  }
  void openwebpage() { calls.push_back("pages"); }
};

using keytooltest::CoreApp;
using keytooltest::SpinCoreUntil;

bool PinCachePresent() {
  struct stat st;
  return stat("/dev/shm/tuvk_marovia_shm_pin", &st) == 0;
}

class PlugMonitorTest : public ::testing::Test {
protected:
  void SetUp() override {
    CoreApp();
    ASSERT_TRUE(bed_.ok()) << "not under umockdev's preload";
  }
  void StartMonitor() {
    PlugMonitor::Target target;
    target.window = &window_;
    target.keyCount = [this] { return window_.keyCount.load(); };
    target.refreshesDone = [this] { return window_.refreshesRun.load(); };
    // Recorded on the test's thread, in order with the queued slot calls.
    target.startClient = [this] {
      QMetaObject::invokeMethod(&window_, [this] { window_.calls.push_back("client"); }, Qt::QueuedConnection);
    };
    monitor_ = std::make_unique<PlugMonitor>(target);
    ASSERT_TRUE(SpinCoreUntil([&] { return monitor_->listening(); }, 5000));
  }

  UsbKeyBed bed_;
  StandInWindow window_;
  std::unique_ptr<PlugMonitor> monitor_;
};

TEST_F(PlugMonitorTest, AKeyThatNeverOpensGetsFiveRefreshesASecondApart) {
  StartMonitor();
  ASSERT_TRUE(bed_.Plug(5, kBankVendorId, kEnterpriseKeyProductId));
  ASSERT_TRUE(SpinCoreUntil([&] { return window_.refreshes.size() >= 5; }, 15000));
  SpinCoreUntil([] { return false; }, 2500);  // no sixth one
  ASSERT_EQ(window_.refreshes.size(), 5u);
  EXPECT_EQ(window_.calls, std::vector<std::string>(5, "refresh"));
  for (std::size_t i = 1; i < 5; ++i) {
    const auto gap = window_.refreshes[i] - window_.refreshes[i - 1];
    EXPECT_GE(gap, std::chrono::milliseconds(900)) << i;
    EXPECT_LE(gap, std::chrono::milliseconds(2000)) << i;
  }
}

TEST_F(PlugMonitorTest, OnceTheCountChangesOnlyTheEnterpriseKeyStartsTheClientAndPages) {
  struct Case {
    const char* what;
    int productId;
    int number;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"enterprise key", kEnterpriseKeyProductId, 6, {"refresh", "refresh", "client", "pages"}},
      {"direct-link key", kDirectLinkKeyProductId, 7, {"refresh", "refresh"}},
  };
  StartMonitor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.calls.clear();
    window_.refreshes.clear();
    window_.countChangesAt = 2;
    ASSERT_TRUE(bed_.Plug(c.number, kBankVendorId, c.productId));
    ASSERT_TRUE(SpinCoreUntil([&] { return window_.refreshes.size() >= 2; }, 10000));
    SpinCoreUntil([] { return false; }, 2500);
    EXPECT_EQ(window_.calls, c.calls);
  }
}

// A key plugged in while the window holds its refreshes back longer than
// the arrival waits: the refresh still counts once it runs, and the
// enterprise key then starts the client and opens the pages.
TEST_F(PlugMonitorTest, ARefreshHeldBackStillCountsOnceItRuns) {
  StartMonitor();
  window_.held = true;
  window_.countChangesAt = 1;
  ASSERT_TRUE(bed_.Plug(10, kBankVendorId, kEnterpriseKeyProductId));
  // Longer than five tries a second apart would take.
  SpinCoreUntil([] { return false; }, 8000);
  EXPECT_TRUE(window_.calls.empty());
  window_.Release();
  EXPECT_TRUE(SpinCoreUntil([&] { return window_.calls.size() >= 3; }, 5000));
  SpinCoreUntil([] { return false; }, 1500);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"refresh", "client", "pages"}));
}

// The window holds its refreshes back (a dialog) while a direct-link key
// arrives, has its PIN cached and is pulled: the PIN cache goes at once, not
// when the dialog ends. The arrival stops waiting after about six seconds;
// once the dialog ends, its held refresh runs and counts as its first try,
// and its other four follow a second apart.
TEST_F(PlugMonitorTest, AKeyLeavingWhileARefreshIsHeldBackTakesThePinCacheAtOnce) {
  StartMonitor();
  window_.held = true;
  const auto plugged = Clock::now();
  ASSERT_TRUE(bed_.Plug(13, kBankVendorId, kDirectLinkKeyProductId));
  ASSERT_TRUE(SpinCoreUntil([&] { return window_.pending; }, 5000));  // its first refresh, held back
  UKeyPin cached;
  cached = "12345678";
  ASSERT_EQ(write_to_shm(cached, ByteArray("TUVK0000000000000013")), 0);
  ASSERT_TRUE(PinCachePresent());
  ASSERT_TRUE(bed_.Pull(13));
  EXPECT_TRUE(SpinCoreUntil([] { return !PinCachePresent(); }, 1000));
  // Past the arrival's bound, with the dialog still open.
  SpinCoreUntil([] { return false; }, 8000 - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - plugged).count()));
  EXPECT_TRUE(window_.calls.empty());
  window_.Release();  // one refresh for the arrival and the leaving alike
  ASSERT_TRUE(SpinCoreUntil([&] { return window_.refreshes.size() >= 5; }, 8000));
  SpinCoreUntil([] { return false; }, 2500);  // no sixth one
  ASSERT_EQ(window_.calls, std::vector<std::string>(5, "refresh"));
  // The second is asked as soon as the first is seen to have run, then a
  // second apart.
  EXPECT_LE(window_.refreshes[1] - window_.refreshes[0], std::chrono::milliseconds(1000));
  for (std::size_t i = 2; i < 5; ++i) {
    const auto gap = window_.refreshes[i] - window_.refreshes[i - 1];
    EXPECT_GE(gap, std::chrono::milliseconds(900)) << i;
    EXPECT_LE(gap, std::chrono::milliseconds(2000)) << i;
  }
}

// Two keys plugged while the window holds its refreshes back: the first
// keeps the second waiting for about six seconds only, so the second has
// settled and noted the key count before the dialog ends, and the refresh
// that then runs shows it: the enterprise key starts the client and opens
// the pages.
TEST_F(PlugMonitorTest, AnArrivalKeepsTheNextWaitingForAboutSixSecondsOnly) {
  StartMonitor();
  window_.held = true;
  window_.countChangesAt = 1;
  const auto plugged = Clock::now();
  ASSERT_TRUE(bed_.Plug(14, kBankVendorId, kDirectLinkKeyProductId));
  ASSERT_TRUE(SpinCoreUntil([&] { return window_.pending; }, 5000));
  ASSERT_TRUE(bed_.Plug(15, kBankVendorId, kEnterpriseKeyProductId));
  // The second one asks its refresh about eight seconds after the first
  // was plugged, and waits for it until about twelve.
  SpinCoreUntil([] { return false; }, 10000 - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  Clock::now() - plugged).count()));
  EXPECT_TRUE(window_.calls.empty());
  window_.Release();
  EXPECT_TRUE(SpinCoreUntil([&] { return window_.calls.size() >= 3; }, 5000));
  SpinCoreUntil([] { return false; }, 2500);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"refresh", "client", "pages"}));
}

TEST_F(PlugMonitorTest, OtherDevicesAreNotHeard) {
  StartMonitor();
  ASSERT_TRUE(bed_.Plug(8, 0x1234, kEnterpriseKeyProductId));
  ASSERT_TRUE(bed_.Plug(9, kBankVendorId, 0x7008));
  SpinCoreUntil([] { return false; }, 2500);
  EXPECT_TRUE(window_.calls.empty());
}

TEST_F(PlugMonitorTest, EitherKeyLeavingRemovesThePinCacheAndRefreshes) {
  // Keys plugged in before the monitor listens are not reported; their
  // removal is.
  ASSERT_TRUE(bed_.Plug(10, kBankVendorId, kDirectLinkKeyProductId));
  ASSERT_TRUE(bed_.Plug(11, kBankVendorId, kEnterpriseKeyProductId));
  StartMonitor();
  SpinCoreUntil([] { return false; }, 2500);
  EXPECT_TRUE(window_.calls.empty());
  for (int number : {10, 11}) {
    SCOPED_TRACE(number);
    UKeyPin cached;
    cached = "12345678";
    ASSERT_EQ(write_to_shm(cached, ByteArray("TUVK0000000000000001")), 0);
    ASSERT_TRUE(PinCachePresent());
    window_.calls.clear();
    ASSERT_TRUE(bed_.Pull(number));
    ASSERT_TRUE(SpinCoreUntil([&] { return !window_.calls.empty(); }, 5000));
    EXPECT_EQ(window_.calls, std::vector<std::string>{"refresh"});
    EXPECT_FALSE(PinCachePresent());
  }
}

TEST_F(PlugMonitorTest, StopsAtOnceWhileWaitingAndDuringAnArrival) {
  for (bool arrival : {false, true}) {
    SCOPED_TRACE(arrival ? "during an arrival" : "waiting for events");
    StartMonitor();
    if (arrival) {
      ASSERT_TRUE(bed_.Plug(12, kBankVendorId, kEnterpriseKeyProductId));
      ASSERT_TRUE(SpinCoreUntil([&] { return !window_.refreshes.empty(); }, 10000));
    } else {
      SpinCoreUntil([] { return false; }, 1500);
    }
    const auto start = Clock::now();
    monitor_.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  }
}

}  // namespace

#include "test_plug_monitor.moc"
