// An open key through the token API when the key goes away and comes back,
// and when another connection takes its channel over.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CardLayer.h"
#include "TestSupport.h"
#include "TokenApiFixture.h"

namespace {

using namespace tokenapitest;

// Runs a call on another thread and gives its answer, or -999 when it did
// not end within the bound (a hang).
template <typename Call>
int boundedCode(Call call) {
  std::packaged_task<int()> task([call]() { return call().code(); });
  std::future<int> answer = task.get_future();
  std::thread(std::move(task)).detach();
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -999;
  return answer.get();
}

TEST_F(TokenApi, UnpluggedKeyFailsWithoutHangingAndOpensAgainWhenReplugged) {
  ASSERT_TRUE(emulator_.started());
  const int before = testsupport::OpenDescriptors();
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "enrolled"));
  DeviceDescription description = descriptionOf("sg0");
  Handle handle;
  ASSERT_EQ(T_OpenDevice(description, handle).code(), UKEY_OK);
  const Handle sm2Pair = Handle::createHandle(Handle::kSecureObject, 0x82);

  ASSERT_TRUE(emulator_.unplug("sg0"));
  EXPECT_EQ(boundedCode([&]() {
              ByteArrayBuffer out(64);
              return T_GetRandom(handle, 16, out);
            }),
            UKEY_RANDOM_FAILED);
  // The PIN check before the signature cannot reach the key: a general failure.
  EXPECT_EQ(boundedCode([&]() {
              UKeyPin pin = pinOf("90817263");
              ByteArrayBuffer out(256);
              return T_Signature(handle, sm2Pair, 0x14, pin, ByteArray(static_cast<unsigned char>(7), 32), out);
            }),
            UKEY_FAIL);
  EXPECT_NE(boundedCode([&]() {
              ByteArrayBuffer z(64);
              return T_ECCGetZ(handle, sm2Pair, ByteArray(), z);
            }),
            UKEY_OK);
  // Enumeration no longer lists it; the same description does not open.
  ByteArrayBuffer list(2048);
  EXPECT_FALSE(T_EnumDevice(list));
  description = descriptionOf("sg0");
  Handle none;
  EXPECT_NE(T_OpenDevice(description, none).code(), UKEY_OK);
  // The failed reopen took the dead device out of the table.
  DeviceInfo info;
  EXPECT_EQ(T_GetInfo(handle, info).code(), UKEY_BAD_HANDLE);

  ASSERT_TRUE(emulator_.plug("sg0", "7007", "enrolled"));
  description = descriptionOf("sg0");
  Handle again;
  ASSERT_EQ(T_OpenDevice(description, again).code(), UKEY_OK);
  ByteArrayBuffer random(16);
  EXPECT_EQ(T_GetRandom(again, 16, random).code(), UKEY_OK);
  ASSERT_EQ(T_CloseDevice(again).code(), UKEY_OK);
  EXPECT_EQ(testsupport::OpenDescriptors(), before);
}

TEST_F(TokenApi, ReplugBeforeTheNextCallReopensTheSameDevice) {
  ASSERT_TRUE(emulator_.started());
  const int before = testsupport::OpenDescriptors();
  const Handle handle = plugAndOpen("sg0", "blank");
  ASSERT_TRUE(emulator_.unplug("sg0"));
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  // The probe fails on the old connection, the device connects again.
  DeviceDescription description = descriptionOf("sg0");
  Handle again;
  ASSERT_EQ(T_OpenDevice(description, again).code(), UKEY_OK);
  EXPECT_TRUE(again == handle);
  ByteArrayBuffer random(16);
  EXPECT_EQ(T_GetRandom(handle, 16, random).code(), UKEY_OK);
  ASSERT_EQ(T_CloseDevice(handle).code(), UKEY_OK);
  ASSERT_EQ(T_CloseDevice(handle).code(), UKEY_OK);
  EXPECT_EQ(T_GetRandom(handle, 16, random).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(testsupport::OpenDescriptors(), before);
}

TEST_F(TokenApi, AnotherConnectionsChannelMakesTheNextProbeReopen) {
  const Handle handle = plugAndOpen("sg0", "blank");
  const std::size_t sessions = emulator_.log("sg0", "session").size();
  {
    // Another process's connection negotiates the key's channel anew.
    DeviceHandle other;
    ASSERT_TRUE(c_connectDevice(
        DeviceDescription(ByteArray(emulator_.socketPath("sg0", "7007").c_str()), 1, ByteArray()), other));
    ByteArrayBuffer random(16);
    const UKeyError stale = T_GetRandom(handle, 16, random);
    EXPECT_EQ(stale.code(), UKEY_RANDOM_FAILED);
    EXPECT_EQ(stale.statusWord(), 0x6A80);
    c_disconnectDevice(other);
  }
  DeviceDescription description = descriptionOf("sg0");
  Handle again;
  ASSERT_EQ(T_OpenDevice(description, again).code(), UKEY_OK);
  EXPECT_TRUE(again == handle);
  EXPECT_EQ(emulator_.log("sg0", "session").size(), sessions + 2);
  ByteArrayBuffer random(16);
  EXPECT_EQ(T_GetRandom(handle, 16, random).code(), UKEY_OK);
  DeviceInfo info;
  EXPECT_EQ(T_GetInfo(handle, info).code(), UKEY_OK);
}

TEST_F(TokenApi, ThreadsOpeningUsingAndClosingOneKey) {
  ASSERT_TRUE(emulator_.started());
  const int before = testsupport::OpenDescriptors();
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(std::async(std::launch::async, [this]() {
      int failures = 0;
      for (int round = 0; round < 5; ++round) {
        DeviceDescription description = descriptionOf("sg0");
        Handle handle;
        if (T_OpenDevice(description, handle) != UKEY_OK) {
          ++failures;
          continue;
        }
        ByteArrayBuffer random(16);
        if (T_GetRandom(handle, 16, random) != UKEY_OK) ++failures;
        if (T_CloseDevice(handle) != UKEY_OK) ++failures;
      }
      return failures;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), 0);
  // Every open was matched by a close: nothing is left open.
  EXPECT_EQ(testsupport::OpenDescriptors(), before);
}

}  // namespace
