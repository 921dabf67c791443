// The wait for plug events and its cancel, and two threads reading keys at
// once, through the loaded library.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SkfKeyFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the wait to have taken its first device list.
constexpr std::chrono::milliseconds kWaitStarted(400);

// What one wait left behind, returned by value from the waiting thread. The length goes in as the
// buffer size and comes out as the library stored it.
struct Event {
  ULONG result = 0;
  ULONG event = 0;
  ULONG length = 0;
  std::string name;
};

// The wait blocks its caller, so it runs on a second thread while the test thread plugs, unplugs
// or cancels.
class SkfEvents : public SkfKeys {
 protected:
  void SetUp() override {
    SkfKeys::SetUp();
    wait = SKF_BIND(*skf_, SKF_WaitForDevEvent);
    cancel = SKF_BIND(*skf_, SKF_CancelWaitForDevEvent);
  }
  void TearDown() override {
    // The pointer is null until SetUp has bound it. It leads into the loaded library, so it is
    // used before the base fixture is torn down.
    if (cancel != nullptr) cancel();
    SkfKeys::TearDown();
  }
  // Starts a wait with a name buffer of the given length.
  std::future<Event> startWait(ULONG bufferLength) {
    // The async policy forces a real thread; a deferred call would start only at get(). The
    // future's destructor also blocks until the wait returns, so each test has to bring its wait
    // to an end.
    return std::async(std::launch::async, [this, bufferLength] {
      Event e;
      // One byte more than the library is told of, filled with 'x' and so without a terminator.
      // That is why the name is read only after SAR_OK.
      std::vector<char> buffer(bufferLength + 1, 'x');
      e.length = bufferLength;
      e.result = wait(buffer.data(), &e.length, &e.event);
      if (e.result == SAR_OK) e.name = std::string(buffer.data());
      return e;
    });
  }

  decltype(&SKF_WaitForDevEvent) wait = nullptr;
  decltype(&SKF_CancelWaitForDevEvent) cancel = nullptr;
};

TEST_F(SkfEvents, PlugAndUnplug) {
  std::future<Event> plugged = startWait(256);
  // A key plugged before the first device list is taken would already be part of it and would not
  // count as a change.
  std::this_thread::sleep_for(kWaitStarted);
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  ASSERT_EQ(plugged.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Event e = plugged.get();
  EXPECT_EQ(e.result, static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(e.event, 1u);
  EXPECT_EQ(e.name, nameOf("sg1"));
  // The reported length includes the terminating null.
  EXPECT_EQ(e.length, nameOf("sg1").size() + 1);

  // This wait starts with the key present, so its removal is the change that gets reported, as
  // event 2.
  std::future<Event> removed = startWait(256);
  std::this_thread::sleep_for(kWaitStarted);
  ASSERT_TRUE(emulator_.unplug("sg1"));
  ASSERT_EQ(removed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  e = removed.get();
  EXPECT_EQ(e.result, static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(e.event, 2u);
  EXPECT_EQ(e.name, nameOf("sg1"));
}

TEST_F(SkfEvents, BufferOfTheNamesLength) {
  // The name is known before the key is plugged. A buffer of exactly its length lacks room for the
  // terminator, so the call fails and reports the size needed, one more.
  const ULONG nameLength = static_cast<ULONG>(nameOf("sg1").size());
  std::future<Event> plugged = startWait(nameLength);
  std::this_thread::sleep_for(kWaitStarted);
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  ASSERT_EQ(plugged.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Event e = plugged.get();
  EXPECT_EQ(e.result, static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(e.length, nameLength + 1);
  EXPECT_EQ(e.event, 1u);  // stored all the same
}

TEST_F(SkfEvents, CancelEndsTheWait) {
  std::future<Event> waiting = startWait(256);
  std::this_thread::sleep_for(kWaitStarted);
  // Polling with no timeout proves that the wait is still blocked; otherwise the cancel would be
  // tried on a call that had already ended.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  const Clock::time_point cancelled = Clock::now();
  EXPECT_EQ(cancel(), static_cast<ULONG>(SAR_OK));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled);
  // The time runs from before the cancel call until the waiting thread has delivered its result,
  // so it covers both.
  EXPECT_LT(took.count(), 100);
  EXPECT_EQ(waiting.get().result, static_cast<ULONG>(SAR_FAIL));

  char name[8];
  ULONG length = sizeof name;
  ULONG event = 0;
  // These calls run on the test thread with nobody to cancel them, so each null pointer has to be
  // refused before any waiting starts.
  EXPECT_EQ(wait(nullptr, &length, &event), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(wait(name, nullptr, &event), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(wait(name, &length, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

// The browser's device thread and its key-check thread read through one
// shared load of the library at the same time.
TEST_F(SkfKeys, TwoThreadsReadAtOnce) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  ASSERT_TRUE(emulator_.plug("sg2", "7007"));
  // Each thread has its own key and its own failure count, so the library is all they share.
  auto reader = [this](const std::string& key) {
    int failures = 0;
    for (int round = 0; round < 10; ++round) {
      ULONG size = 0;
      // With a null buffer the call only reports the size of the name list.
      if (enumDev(TRUE, nullptr, &size) != SAR_OK || size == 0) ++failures;
      std::string name = nameOf(key);
      DEVHANDLE device = nullptr;
      DEVINFO info;
      if (connectDev(&name[0], &device) != SAR_OK) {
        ++failures;
        // Without a handle there is nothing to read or disconnect, so the round ends here.
        continue;
      }
      if (getDevInfo(device, &info) != SAR_OK) ++failures;
      if (disconnectDev(device) != SAR_OK) ++failures;
    }
    return failures;
  };
  std::future<int> first = std::async(std::launch::async, reader, "sg1");
  // Both readers start before either result is fetched; a get() in between would run them one
  // after the other.
  std::future<int> second = std::async(std::launch::async, reader, "sg2");
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
}

}  // namespace
