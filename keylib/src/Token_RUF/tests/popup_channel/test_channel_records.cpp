// The records as bytes on the channel, built through the shared layouts and
// compared with the byte strings the other end expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Hex.h"
#include "PopupFraming.h"
#include "PopupRecords.h"

namespace {

using testsupport::ToHex;

TEST(PopupRecordsTest, WordsAreLittleEndian) {
  unsigned char word[4];
  setPopWord(word, 0x12345678u);
  EXPECT_EQ(ToHex(word, 4), "78563412");
  EXPECT_EQ(popWord(word), 0x12345678u);
  // With the top bit set in the last byte, the word must still come out as a plain unsigned value.
  const unsigned char high[4] = {0x01, 0x00, 0x00, 0xE1};
  EXPECT_EQ(popWord(high), 0xE1000001u);
}

// Fills the shared struct, compares its raw bytes with the expected hex, then sends it through
// msg_Encrypt and msg_Decrypt into a second struct. A compiler gap between fields would shift the
// bytes and fail the comparison.
TEST(PopupRecordsTest, RequestsAsTheyTravel) {
  struct Case {
    const char* name;
    WndType type;
    std::uint32_t a, b;
    std::size_t dataLength;
    std::string hex;
  };
  // Two hex digits for each byte, matching the 0x77 fill below.
  const std::string payloadHex(2 * kPinRequestPayloadLength, '7');
  // The hex reads as one type byte, word A and word B with their low bytes first, then the data.
  // In the wrong PIN row, 76 is 'v', e1000000 is 0xE1 and 03000000 is 3.
  const Case cases[] = {
      {"pin entry", WndType::kPinEntry, 0, 144, kPinRequestPayloadLength, "710000000090000000" + payloadHex},
      {"close the confirmation", WndType::kCloseWindow, 0, 1, 1, "a3000000000100000000"},
      {"wrong pin message", WndType::kMessageBox, 0xE1, 3, 1, "76e1000000030000" "0000"},
      {"tip before a pin change", WndType::kPressKeyTip, 1, 0, 1, "74010000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tagPopMsgStruct request;
    std::memset(&request, 0, sizeof request);
    request.type = static_cast<unsigned char>(c.type);
    setPopWord(request.wordA, c.a);
    setPopWord(request.wordB, c.b);
    // A single data byte stays zero from the memset above, which is the last "00" in the short
    // rows.
    if (c.dataLength > 1) std::memset(request.data, 0x77, c.dataLength);
    const std::size_t length = kPopHeadLength + c.dataLength;
    EXPECT_EQ(ToHex(&request, length), c.hex);

    // The pop-up decrypts a request straight into its receive buffer.
    unsigned char wire[kPopupMessageMax];
    int wireLength = 0;
    ASSERT_EQ(msg_Encrypt(wire, &wireLength, reinterpret_cast<unsigned char*>(&request), static_cast<int>(length)),
              0);
    tagPopMsgStruct received;
    int receivedLength = sizeof received;
    ASSERT_EQ(msg_Decrypt(wire, wireLength, reinterpret_cast<unsigned char*>(&received), &receivedLength), 0);
    EXPECT_EQ(receivedLength, static_cast<int>(length));
    EXPECT_EQ(static_cast<WndType>(received.type), c.type);
    EXPECT_EQ(popWord(received.wordA), c.a);
    EXPECT_EQ(popWord(received.wordB), c.b);
  }
  // Nine bytes of head and one of data.
  EXPECT_EQ(kPopTipRequestLength, 10u);
}

// Block B has no fixed place, because it follows however many bytes block A takes. With blocks of
// 128 bytes, A starts at byte 10, B's length byte is at 138, B itself starts at 139 and the record
// ends at 267.
TEST(PopupRecordsTest, ChangePinReplyPlacesBlockBAfterBlockA) {
  tagPopReplyStruct reply;
  std::memset(&reply, 0, sizeof reply);
  reply.status = kPopStatusDone;
  setPopWord(reply.wordA, kPinBlockLength);
  setPopWord(reply.wordB, kPinBlockLength);
  reply.lengthA = kPinBlockLength;
  std::memset(reply.blocks, 0xAA, kPinBlockLength);
  // B's length and content are written by computed offset, so they go through a byte pointer and
  // not through a field.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&reply);
  bytes[popReplyLengthBAt(kPinBlockLength)] = kPinBlockLength;
  std::memset(bytes + popReplyBlockBAt(kPinBlockLength), 0xBB, kPinBlockLength);
  const std::size_t length = popReplyBlockBAt(kPinBlockLength) + kPinBlockLength;
  EXPECT_EQ(length, 267u);
  EXPECT_EQ(ToHex(&reply, length), "00800000008000000080" + std::string(256, 'a') + "80" + std::string(256, 'b'));
}

// These values travel as the first byte of a request, so renumbering one would make the two ends
// disagree about which window is meant.
TEST(PopupRecordsTest, WindowTypesAreTheBytesOnTheWire) {
  const std::pair<WndType, unsigned> types[] = {
      {WndType::kPinEntry, 'q'},     {WndType::kChangePin, 'r'},     {WndType::kFirstPin, 's'},
      {WndType::kPressKeyTip, 't'},  {WndType::kPinEntryAlt, 'u'},   {WndType::kMessageBox, 'v'},
      {WndType::kConfirmTrade, 'w'}, {WndType::kGeneralTip, 0xA1u}, {WndType::kCloseWindow, 0xA3u},
  };
  for (const auto& t : types) EXPECT_EQ(static_cast<unsigned>(t.first), t.second);
}

}  // namespace
