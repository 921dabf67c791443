// The slot's PIN cache: the PIN comes back unchanged, whatever the offset.
#include <gtest/gtest.h>

#include <string>

#include "SlotObject.h"

namespace {

// The string is built with the explicit length, so a zero or stray byte in the PIN that comes back
// would show in the comparison.
std::string Text(const UKeyPin& pin) {
  const ByteArray bytes = pin.pinBuffer().toByteArray();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

UKeyPin Plain(const std::string& text) {
  UKeyPin pin;
  pin.setPlainPin(ByteArray(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size())));
  return pin;
}

// Lengths 6, 8 and 31 run against the offsets 0 to 14. 31 is the longest PIN that still leaves one
// fill byte in a 32-byte block.
TEST(SlotPinCache, PinsRoundTripForEveryOffset) {
  const ByteArray material(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
  const std::string pins[] = {"123456", "12345678", std::string(31, 'x')};
  for (int offset = 0; offset <= 14; ++offset) {
    for (const std::string& text : pins) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << text.size());
      // A new slot for each pair, so a PIN cached in an earlier round can't answer for this one.
      p11::SlotObject slot{DeviceDescription(), Handle()};
      // Must come before cacheUserPin, which answers -1 while there is no key material.
      slot.setSm4Key(material);
      slot.setOffset(offset);
      ASSERT_EQ(slot.cacheUserPin(Plain(text)), 0);
      EXPECT_TRUE(slot.pinCached());
      UKeyPin out;
      ASSERT_EQ(slot.getUserPin(out), 0);
      EXPECT_EQ(Text(out), text);
      EXPECT_EQ(out.form(), UKeyPin::kPlain);
    }
  }
}

TEST(SlotPinCache, RefusalsAndClearing) {
  p11::SlotObject slot{DeviceDescription(), Handle()};
  UKeyPin out;
  EXPECT_EQ(slot.getUserPin(out), -1);  // nothing cached
  // No key material: nothing is cached.
  EXPECT_EQ(slot.cacheUserPin(Plain("123456")), -1);
  slot.setSm4Key(ByteArray(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16));
  // A full block would leave no fill byte and read back empty.
  EXPECT_EQ(slot.cacheUserPin(Plain(std::string(32, '1'))), -1);
  // Neither refused attempt may leave the slot marked as holding a PIN.
  EXPECT_FALSE(slot.pinCached());
  ASSERT_EQ(slot.cacheUserPin(Plain("123456")), 0);
  slot.clearPinCache();
  EXPECT_FALSE(slot.pinCached());
  // Key material is set and a PIN was cached, so this refusal comes from the clearing alone.
  EXPECT_EQ(slot.getUserPin(out), -1);
}

}  // namespace
