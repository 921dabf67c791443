// Confirmed signing on the emulated key: the display record the pop-up
// double reads, the key's button, and the signature checked by OpenSSL.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <list>
#include <string>

#include "BankKeyDeviceFixture.h"
#include "CardLayerFixture.h"
#include "KeyCryptoPeer.h"
#include "KeyShm.h"
#include "PopupDouble.h"

namespace {

using namespace bankkeytest;
using namespace keypeer;

const char kShowAndClose[] = R"([{"expect": "w", "reply": "status", "status": 0},
                                  {"expect": "a3", "reply": "status", "status": 0}])";
const int kSm2 = 0x36;  // SM3 with the SM2 key

// Repeatable test data without zero bytes: the remainder is 0 to 250, so each value lies between 1
// and 251. With seed 3, byte 0 is 3 + 1 = 4, and byte 36 is (252 + 3) % 251 + 1 = 5. Another seed
// gives each test its own data.
ByteArray pattern(unsigned n, unsigned seed) {
  ByteArray data(static_cast<unsigned char>(0), n);
  for (unsigned i = 0; i < n; ++i) data.setAt(i, static_cast<unsigned char>((i * 7 + seed) % 251 + 1));
  return data;
}

class ConfirmedSigning : public BankKeyDevice {
 protected:
  // Leftover pipes and the display segment go first, so that whatever a test finds there comes
  // from its own call. The PIN change makes 24681357 the right PIN for the tests below.
  void SetUp() override {
    removePopupPipes();
    shm_unlink(kDisplayShmName);
    plug("enrolled");
    ASSERT_EQ(device_->open().code(), UKEY_OK);
    // The key refuses confirmed signatures while its PIN is the default one.
    UKeyPin oldPin = pinOf(TUVK_DEFAULT_USER_PIN);
    UKeyPin newPin = pinOf("24681357");
    ASSERT_EQ(device_->changePin(false, oldPin, newPin).code(), UKEY_OK);
    std::list<Handle> pairs;
    ASSERT_EQ(device_->enumObjects(3, pairs).code(), UKEY_OK);
    // Picks the pair with id 0x82, the same slot whose public key verifies() reads; the two ids
    // must stay in step. If no pair matches, sm2_ stays invalid and the assertion stops the setup.
    for (const Handle& h : pairs)
      if (device_->getSecureObject(h)->getSoId() == 0x82) sm2_ = h;
    ASSERT_TRUE(sm2_.isValid());
  }
  void TearDown() override {
    BankKeyDevice::TearDown();
    removePopupPipes();
  }
  // The public key comes from the emulator's own state, not through the library under test, so a
  // library that signs with the wrong key cannot confirm itself.
  bool verifies(const ByteArray& data, const ByteArray& signature) {
    const std::vector<unsigned char> xy = testsupport::FromHex(emulator_.state(name_).slotField("82", "q"));
    return sm2Verify(sm2Key(ByteArray(xy.data(), static_cast<unsigned>(xy.size()))).get(), data, signature);
  }

  Handle sm2_;
};

TEST_F(ConfirmedSigning, PressedSignsWhatThePopupShowed) {
  const ByteArray data = pattern(100, 3);
  PopupDouble popup(kShowAndClose, false);
  ASSERT_TRUE(popup.started());
  ASSERT_TRUE(emulator_.button(name_, KeyButton::Press));
  UKeyPin pin = pinOf("24681357");
  ByteArray signature;
  ASSERT_EQ(device_->lcdSignature(sm2_, kSm2, data, signature, pin).code(), UKEY_OK);
  EXPECT_EQ(popup.finish(), 0);
  const std::vector<PopupRequest> requests = popup.parsedRequests();
  ASSERT_EQ(requests.size(), 2u);
  // 0x77 is the character "w", the first request in the script.
  EXPECT_EQ(requests[0].type, 0x77);
  ASSERT_TRUE(requests[0].display);
  EXPECT_EQ(requests[0].displayFlag, 1);
  EXPECT_EQ(requests[0].displayLength, 100);
  EXPECT_EQ(requests[0].displayHex, hex(data));
  EXPECT_EQ(popup.summary()[1], "a3 1");
  EXPECT_EQ(signature.length(), 64u);
  EXPECT_TRUE(verifies(data, signature));
}

TEST_F(ConfirmedSigning, RefusedOnTheKeyGivesItsCancelAndNoSignature) {
  PopupDouble popup(kShowAndClose, false);
  ASSERT_TRUE(popup.started());
  ASSERT_TRUE(emulator_.button(name_, KeyButton::Refuse));
  UKeyPin pin = pinOf("24681357");
  // Starts with content, so that the isEmpty check below proves the refused call cleared the
  // output rather than left it alone.
  ByteArray signature("stale");
  const UKeyError rc = device_->lcdSignature(sm2_, kSm2, pattern(100, 4), signature, pin);
  EXPECT_EQ(rc.code(), UKEY_SW_6A87);
  EXPECT_EQ(rc.statusWord(), 0x6A87);
  EXPECT_TRUE(signature.isEmpty());
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), (std::vector<std::string>{"w", "a3 1"}));
}

TEST_F(ConfirmedSigning, DataBeyondTheDisplayRecordIsSignedWhole) {
  const ByteArray data = pattern(70000, 5);
  PopupDouble popup(kShowAndClose, false);
  ASSERT_TRUE(popup.started());
  ASSERT_TRUE(emulator_.button(name_, KeyButton::Press));
  UKeyPin pin = pinOf("24681357");
  // Marks the command log after setup, so that only the commands of this signature are counted.
  const std::size_t mark = commandCount();
  ByteArray signature;
  ASSERT_EQ(device_->lcdSignature(sm2_, kSm2, data, signature, pin).code(), UKEY_OK);
  EXPECT_EQ(popup.finish(), 0);
  const std::vector<PopupRequest> requests = popup.parsedRequests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[0].display);
  EXPECT_EQ(requests[0].displayFlag, 0);  // nothing earlier is shown
  EXPECT_EQ(requests[0].displayHex, "");
  // The key received all of it.
  unsigned sent = 0;
  for (const std::string& command : commandsSince(mark)) {
    // Six hex digits cover the first three header bytes. The fourth is left open because it
    // differs between the blocks of one message (9b for more, 9a for the last), and the lengths of
    // both kinds must add up to 70000.
    if (command.compare(0, 6, "802aff") == 0) sent += cardtest::lcOf(command);
  }
  EXPECT_EQ(sent, 70000u);
  EXPECT_TRUE(verifies(data, signature));
}

TEST_F(ConfirmedSigning, WrongPinSignsNothingAndShowsNothing) {
  UKeyPin pin = pinOf("11111111");
  ByteArray signature;
  const UKeyError rc = device_->lcdSignature(sm2_, kSm2, pattern(100, 6), signature, pin);
  EXPECT_EQ(rc.code(), UKEY_WRONG_PIN);
  EXPECT_FALSE(pin.isEmpty());  // kept, as the caller gave it
  EXPECT_TRUE(signature.isEmpty());
  // The path is written out here while SetUp unlinks kDisplayShmName; both must mean the same
  // segment for this check to show that the call created no display record.
  EXPECT_NE(access("/dev/shm/tuvk_marovia_shm", F_OK), 0);
}

}  // namespace
