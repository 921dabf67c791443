/*
 * Checks the value types that the token code passes around: errors, handles, device descriptions,
 * PINs and object attributes. The tests build these types directly, without a device or an
 * emulator. The PIN tests share a pattern: store a text or block, disturb the object or offer it
 * oversized input, then read it back through getPlainPin. An empty result there means the PIN
 * could not be opened or there was none, while oversized input is reported by throwing UKeyError.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceDescription.h"
#include "Handle.h"
#include "UKeyError.h"
#include "UKeyObjectAttribute.h"
#include "UKeyPin.h"

namespace {

// The length is passed on, so a zero byte inside the array stays visible in comparisons instead of
// ending the string early.
std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

TEST(UKeyErrorTest, ComparesByCodeAndKeepsStatusWord) {
  UKeyError wrongPin(UKEY_WRONG_PIN, 0x63C3);
  EXPECT_TRUE(wrongPin == 0x8103);
  EXPECT_FALSE(wrongPin != 0x8103);
  EXPECT_EQ(wrongPin.statusWord(), 0x63C3);
  // Assigning a bare code also resets the status word, so 0x63C3 from the earlier failure cannot
  // be read as belonging to the new result.
  wrongPin = 0;
  EXPECT_EQ(wrongPin.code(), 0);
  EXPECT_EQ(wrongPin.statusWord(), 0);
  const UKeyError plain = UKEY_BAD_HANDLE;
  EXPECT_EQ(plain.statusWord(), 0);
  EXPECT_TRUE(UKeyError() == UKEY_OK);
}

TEST(HandleTest, CreationRulesAndOrder) {
  struct Case {
    int type, id;
    bool valid;
    int expectedType;
  };
  // Type 1 is valid even with id 0, and type 2 keeps the id it is given. Types 3 and 0 are
  // refused: the result is an invalid handle that reports type 1 and id 0, whatever id was asked
  // for.
  for (const Case& c : {Case{1, 0, true, 1}, Case{2, 42, true, 2}, Case{3, 7, false, 1}, Case{0, 7, false, 1}}) {
    SCOPED_TRACE(c.type);
    const Handle h = Handle::createHandle(c.type, c.id);
    EXPECT_EQ(h.isValid(), c.valid);
    EXPECT_EQ(h.getType(), c.expectedType);
    if (c.type == 2) {
      EXPECT_EQ(h.getId(), 42);
    }
    if (!c.valid) {
      EXPECT_EQ(h.getId(), 0);
    }
  }
  // Identical arguments give different handles here, because a type 1 handle created with id 0
  // receives a fresh id.
  const Handle a = Handle::createHandle(1, 0);
  const Handle b = Handle::createHandle(1, 0);
  EXPECT_NE(a.getId(), b.getId());
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(Handle() == Handle());  // invalid handles never compare equal
  EXPECT_TRUE(Handle::createHandle(2, 1) < Handle::createHandle(2, 5));
  EXPECT_FALSE(Handle::createHandle(2, 5) == Handle::createHandle(1, 5));
}

TEST(HandleTest, DeviceIdsAreUniqueAcrossThreads) {
  const int kThreads = 8, kEach = 2000;
  // The outer vector gets its full size before any thread starts and is not resized later. Each
  // thread appends to its own inner vector, so the test needs no lock of its own and a duplicate
  // can come from createHandle alone.
  std::vector<std::vector<int>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(Handle::createHandle(1, 0).getId());
    });
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // A set drops duplicates, so one repeated id among the 8 * 2000 = 16000 would leave it smaller
  // than expected.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(DeviceDescriptionTest, Serialization) {
  struct Case {
    DeviceDescription d;
    const char* text;
  };
  // The form is name, protocol type and id text joined by two bars. Empty fields keep their bars,
  // so a default description gives "|0|".
  const Case cases[] = {
      {DeviceDescription(ByteArray("/dev/sg2"), 1, ByteArray()), "/dev/sg2|1|"},
      {DeviceDescription(), "|0|"},
      {DeviceDescription(ByteArray("/dev/sg0"), 1, ByteArray("1677&7007")), "/dev/sg0|1|1677&7007"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.d.serialization()), c.text);
  DeviceDescription copy;
  copy = cases[2].d;
  EXPECT_EQ(copy.m_devName, ByteArray("/dev/sg0"));
  EXPECT_EQ(copy.m_protocolType, 1);
  EXPECT_EQ(copy.m_idText, ByteArray("1677&7007"));
}

TEST(UKeyPinTest, TextIsKeptProtectedAndOpensAgain) {
  UKeyPin pin;
  EXPECT_TRUE(pin.isEmpty());
  EXPECT_EQ(pin.keyBuffer().length(), 16u);
  pin = "12345678";
  EXPECT_TRUE(pin.isProtected());
  EXPECT_EQ(pin.form(), UKeyPin::kSm4Protected);
  EXPECT_EQ(pin.plainLength(), 8);
  EXPECT_EQ(pin.pinBuffer().length(), 16u);  // one padded SM4 block
  // Searches the stored bytes for the digits, which must not appear there in the clear.
  EXPECT_EQ(pin.pinBuffer().toByteArray().indexOf(ByteArray("12345678")), ByteArray::npos);
  EXPECT_EQ(str(pin.getPlainPin()), "12345678");

  UKeyPin copy;
  // The key differs from PIN to PIN, so a copy must take the key together with the protected text
  // or it could not open it.
  copy = pin;
  EXPECT_EQ(str(copy.getPlainPin()), "12345678");

  UKeyPin other;
  other = "12345678";
  EXPECT_NE(other.pinBuffer().toByteArray(), pin.pinBuffer().toByteArray());  // each PIN has its own key
}

TEST(UKeyPinTest, PlainPinRulesTable) {
  struct Case {
    const char* name;
    const char* text;
    int changedLength;  // -1 keeps the stored length
    const char* expected;
  };
  // The recorded length must agree with the opened text. "123456" opens to 6 characters, so a
  // length of 5 or 7 gives an empty result, not a cut or extended PIN. Sixteen characters fill an
  // SM4 block exactly and must come back whole.
  const Case cases[] = {
      {"length changed after assignment", "123456", 5, ""},
      {"length grown after assignment", "123456", 7, ""},
      {"zero length", "123456", 0, ""},
      {"empty text", "", -1, ""},
      {"sixteen characters", "0123456789abcdef", -1, "0123456789abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UKeyPin pin;
    pin = c.text;
    if (c.changedLength >= 0) pin.setPlainLength(c.changedLength);
    EXPECT_EQ(str(pin.getPlainPin()), c.expected);
  }
  UKeyPin popup;
  // The arguments are the block, its key and the PIN length. The key must be readable from
  // keyBuffer unchanged, as the last check compares all 16 bytes.
  popup.setPopupBlock(ByteArray(static_cast<unsigned char>(0x11), 128), ByteArray(static_cast<unsigned char>(7), 16),
                      6);
  EXPECT_EQ(popup.form(), UKeyPin::kPopupBlock);
  EXPECT_TRUE(popup.getPlainPin().isEmpty());  // an RSA block is opened elsewhere
  EXPECT_EQ(popup.keyBuffer().toByteArray(), ByteArray(static_cast<unsigned char>(7), 16));
}

// A text too long for the PIN buffer is refused at assignment and leaves the
// earlier PIN in place; only an empty text means "ask the user".
TEST(UKeyPinTest, TextLengthLimitTable) {
  struct Case {
    unsigned length;
    bool accepted;
  };
  const Case cases[] = {{0, true}, {1, true}, {511, true}, {512, false}, {513, false}, {4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, '7');
    UKeyPin pin;
    // An earlier PIN is stored first, so the refused cases can show that it survives and the
    // accepted ones that it is replaced.
    pin = "123456";
    if (c.accepted) {
      pin = text.c_str();
      EXPECT_EQ(str(pin.getPlainPin()), text);
      EXPECT_EQ(pin.isEmpty(), c.length == 0);
      EXPECT_EQ(pin.plainLength(), static_cast<int>(c.length));
      continue;
    }
    try {
      pin = text.c_str();
      // Reached when nothing was thrown. The try block is used in place of EXPECT_THROW because
      // the error's code is checked too.
      ADD_FAILURE() << "assignment accepted";
    } catch (const UKeyError& error) {
      EXPECT_EQ(error.code(), UKEY_BAD_ARGUMENT);
    }
    EXPECT_FALSE(pin.isEmpty());
    EXPECT_EQ(str(pin.getPlainPin()), "123456");
  }
}

TEST(UKeyPinTest, OversizedBytesAreRefused) {
  UKeyPin pin;
  pin = "123456";
  EXPECT_THROW(pin.setPlainPin(ByteArray(static_cast<unsigned char>('1'), 513)), UKeyError);
  EXPECT_THROW(pin.setPopupBlock(ByteArray(static_cast<unsigned char>(1), 513), ByteArray(), 6), UKeyError);
  EXPECT_EQ(str(pin.getPlainPin()), "123456");
  // Raw bytes may fill all 512 places, one more than the 511 characters that assignment from a
  // text accepts.
  pin.setPlainPin(ByteArray(static_cast<unsigned char>('1'), 512));
  EXPECT_EQ(pin.getPlainPin().length(), 512u);
}

TEST(UKeyObjectAttributeTest, HoldsAWholeCertificateFile) {
  UKeyObjectAttributeContainer attributes(3);
  EXPECT_EQ(attributes.count(), 3u);
  ASSERT_NE(attributes.getItem(2), nullptr);
  // Indexes run from 0 to count - 1, so index 3 of three items gives null.
  EXPECT_EQ(attributes.getItem(3), nullptr);
  EXPECT_EQ(attributes.getItem(0)->id, 0);
  EXPECT_EQ(attributes.getItem(0)->value.append(ByteArray(static_cast<unsigned char>(0x30), 1600)), 1);
  EXPECT_EQ(UKeyObjectAttributeContainer(0).count(), 1u);
  // The requested count is brought into the range 1 to 99: 0 becomes 1 and 500 becomes 99.
  EXPECT_EQ(UKeyObjectAttributeContainer(500).count(), 99u);
}

}  // namespace
