// Initialising the bank key: the key waits for its button while the pop-up
// (the scripted double) shows the tip, and the library polls the key.

#include <gtest/gtest.h>

#include <string>

#include "BankKeyDeviceFixture.h"
#include "PopupDouble.h"

namespace {

using namespace bankkeytest;

// Two exchanges, each answered with status 0: a "w" request first, then "a3". initToken has to
// send them in this order.
const char kTipAndClose[] = R"([{"expect": "w", "reply": "status", "status": 0},
                                {"expect": "a3", "reply": "status", "status": 0}])";

class BankKeyInitialisation : public BankKeyDevice {
 protected:
  void SetUp() override { removePopupPipes(); }
};

TEST_F(BankKeyInitialisation, PressedButtonWipesTheKeyAndResetsP2) {
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  PopupDouble popup(kTipAndClose, false);
  ASSERT_TRUE(popup.started());
  // initToken runs on the test's own thread and returns with the outcome, so the button answer
  // must be in place before the call.
  ASSERT_TRUE(emulator_.button(name_, KeyButton::Press));
  UKeyPin pin = pinOf("13572468");
  ASSERT_EQ(device_->initToken(pin).code(), UKEY_OK);
  EXPECT_EQ(popup.finish(), 0);
  const std::string p2 = file("5032");
  // The file comes as hex, two digits a byte, so 1312 bytes are 2624 characters.
  ASSERT_EQ(p2.size(), 1312u * 2);
  // 12 digits plus eight groups of 6 make the 60 compared here, which is 30 bytes; from there on
  // only zeros may follow.
  EXPECT_EQ(p2.substr(0, 60),
            "010101020101"
            "810301820301830301840301850301860301870301880301");
  EXPECT_EQ(p2.find_first_not_of('0', 60), std::string::npos);
  // The key took the new PIN.
  ASSERT_EQ(device_->close().code(), UKEY_OK);
  plugAgainAndOpen();
  UKeyPin newPin = pinOf("13572468");
  EXPECT_EQ(device_->verifyPin(newPin, true).code(), UKEY_OK);
}

TEST_F(BankKeyInitialisation, RefusedOnTheKeyLeavesP2) {
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  // Taken before the refused call, so that the last check covers the whole file and not just its
  // head.
  const std::string before = file("5032");
  PopupDouble popup(kTipAndClose, false);
  ASSERT_TRUE(popup.started());
  ASSERT_TRUE(emulator_.button(name_, KeyButton::Refuse));
  UKeyPin pin = pinOf("13572468");
  const UKeyError rc = device_->initToken(pin);
  EXPECT_EQ(rc.code(), UKEY_SW_6A87);
  EXPECT_EQ(rc.statusWord(), 0x6A87);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(file("5032"), before);
}

}  // namespace
