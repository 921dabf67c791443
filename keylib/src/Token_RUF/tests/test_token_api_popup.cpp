// A device closed from one thread while another thread waits inside one of
// its operations for the user (the key waits for its button, the pop-up
// double shows the tip).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "PopupDouble.h"
#include "TestSupport.h"
#include "TokenApiFixture.h"

namespace {

using namespace tokenapitest;

const char kTipAndClose[] = R"([{"expect": "w", "reply": "status", "status": 0},
                                {"expect": "a3", "reply": "status", "status": 0}])";

bool waitsForTheButton(KeyEmulator& emulator, const std::string& name) {
  for (const std::string& command : emulator.log(name, "cmd")) {
    if (command.compare(0, 4, "8032") == 0) return true;
  }
  return false;
}

TEST_F(TokenApi, CloseFromAnotherThreadWhileAnOperationWaitsForTheUser) {
  removePopupPipes();
  ASSERT_TRUE(emulator_.started());
  const int before = testsupport::OpenDescriptors();
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  DeviceDescription description = descriptionOf("sg0");
  Handle handle;
  ASSERT_EQ(T_OpenDevice(description, handle).code(), UKEY_OK);
  PopupDouble popup(kTipAndClose, false);
  ASSERT_TRUE(popup.started());

  std::future<UKeyError> waiting = std::async(std::launch::async, [handle]() {
    UKeyPin pin = pinOf("13572468");
    return T_InitToken(handle, pin);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!waitsForTheButton(emulator_, "sg0") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(waitsForTheButton(emulator_, "sg0"));

  // The close does not wait for the operation; the handle is dead at once.
  const auto closing = std::chrono::steady_clock::now();
  EXPECT_EQ(T_CloseDevice(handle).code(), UKEY_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
  DeviceInfo info;
  EXPECT_EQ(T_GetInfo(handle, info).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  // The user confirms: the operation ends normally, and then the device is gone.
  ASSERT_TRUE(emulator_.button("sg0", KeyButton::Press));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get().code(), UKEY_OK);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(T_GetInfo(handle, info).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(testsupport::OpenDescriptors(), before);
}

}  // namespace
