// The framing against independent SM4 peers: the openssl program (PKCS#7
// padding is the channel's padding) and libcrypto for hand-made bad frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Hex.h"
#include "PopupFraming.h"
#include "TestSupport.h"

namespace {

// Encrypts whole 16-byte blocks under the channel key and adds no padding of its own, so the last
// byte the caller puts in plain is what the decrypting side reads as the pad count. That is how
// the tests below get pad counts msg_Encrypt would not produce.
std::vector<unsigned char> rawSm4Ecb(const std::vector<unsigned char>& plain) {
  return testsupport::OpensslSm4EncryptBlocks(plain, TUVK_POPUP_CHANNEL_KEY);
}

TEST(PopupFramingUnitTest, TheKeyIsTheBuildSetting) {
  EXPECT_EQ(testsupport::ToHex(GetSM4Key(), 16), std::string(TUVK_POPUP_CHANNEL_KEY));
  unsigned char copy[16] = {0};
  GetSM4Key(copy);
  EXPECT_EQ(std::memcmp(copy, GetSM4Key(), 16), 0);
}

// Each length runs both ways, so a mistake made alike in msg_Encrypt and msg_Decrypt cannot cancel
// out. Lengths 0 and 16 need a whole block of padding, 15 needs a single byte, and 267 is the
// length of the change-PIN reply.
TEST(PopupFramingUnitTest, FramesAgreeWithTheOpensslProgramBothWays) {
  for (std::size_t length : {0u, 10u, 15u, 16u, 153u, 267u}) {
    SCOPED_TRACE(length);
    std::string record(length, '\0');
    // 13 is odd, so the first 256 bytes all differ. ECB turns equal blocks into equal blocks, and
    // a repeated pattern would hide swapped ones.
    for (std::size_t i = 0; i < length; ++i) record[i] = static_cast<char>(i * 13 + 1);

    unsigned char wire[kPopupMessageMax];
    int wireLength = 0;
    ASSERT_EQ(msg_Encrypt(wire, &wireLength, reinterpret_cast<const unsigned char*>(record.data()),
                          static_cast<int>(length)),
              0);
    std::string opened;
    ASSERT_TRUE(testsupport::OpensslSm4Decrypt(std::string(reinterpret_cast<char*>(wire), wireLength),
                                               TUVK_POPUP_CHANNEL_KEY, opened));
    EXPECT_EQ(opened, record);

    const std::string sealed = testsupport::OpensslSm4Encrypt(record, TUVK_POPUP_CHANNEL_KEY);
    // There is at least one byte of padding: 15 bytes give 16 on the wire, 16 give 32 and 267 give
    // 272.
    ASSERT_EQ(sealed.size(), (length / 16 + 1) * 16);
    unsigned char back[kPopupMessageMax];
    // Goes in as the room in back and comes out as the record's length.
    int backLength = sizeof back;
    ASSERT_EQ(msg_Decrypt(reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(sealed.size()),
                          back, &backLength),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), backLength), record);
  }
}

TEST(PopupFramingUnitTest, BadFramesAndShortRoomDoNotDecrypt) {
  struct Case {
    const char* name;
    std::size_t blocks;
    unsigned char lastByte;
    int room;
    int result;
  };
  // The room is held against the record, not the decrypted blocks: two blocks with pad 1 leave 31
  // bytes, too many for 30, while pad 2 leaves exactly 30. The bytes before the last stay 0x41, so
  // the accepted rows also show that only the final byte is read as padding.
  const Case cases[] = {
      {"pad 0", 1, 0, 64, -1},       {"pad 17", 2, 17, 64, -1},    {"pad 255", 1, 255, 64, -1},
      {"pad 1", 1, 1, 64, 0},        {"pad 16", 1, 16, 64, 0},     {"record longer than the room", 2, 1, 30, -1},
      {"record as long as the room", 2, 2, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> plain(c.blocks * 16, 0x41);
    plain.back() = c.lastByte;
    const std::vector<unsigned char> wire = rawSm4Ecb(plain);
    std::vector<unsigned char> out(static_cast<std::size_t>(c.room));
    int outLength = c.room;
    EXPECT_EQ(msg_Decrypt(wire.data(), static_cast<int>(wire.size()), out.data(), &outLength), c.result);
    if (c.result == 0) {
      EXPECT_EQ(outLength, static_cast<int>(plain.size()) - c.lastByte);
    }
  }
  unsigned char out[64];
  int outLength = sizeof out;
  // The two blocks end in a valid pad count of 16, so the refusals below can come only from the
  // length passed in.
  const std::vector<unsigned char> wire = rawSm4Ecb(std::vector<unsigned char>(32, 0x10));
  EXPECT_EQ(msg_Decrypt(wire.data(), 0, out, &outLength), -1);   // nothing read
  EXPECT_EQ(msg_Decrypt(wire.data(), 17, out, &outLength), -1);  // not whole blocks
}

// Requests are read more loosely than by msg_Decrypt: a pad count of 0, or one above 16, is
// accepted as long as it does not exceed the decrypted length. With 32 bytes, pad 17 leaves 15 and
// pad 32 leaves none, but pad 33 is refused.
TEST(PopupFramingUnitTest, TheRequestReadingTakesAnyPadCountUpToTheLength) {
  struct Case {
    const char* name;
    std::size_t blocks;
    unsigned char lastByte;
    int result;
    int length;
  };
  const Case cases[] = {
      {"pad 0 keeps the whole block", 1, 0, 0, 16},
      {"pad 17", 2, 17, 0, 15},
      {"pad 32 empties two blocks", 2, 32, 0, 0},
      {"pad 33 is above the length", 2, 33, -1, 0},
      {"pad 255", 1, 255, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> plain(c.blocks * 16, 0x41);
    plain.back() = c.lastByte;
    const std::vector<unsigned char> wire = rawSm4Ecb(plain);
    std::vector<unsigned char> out(64);
    int outLength = 64;
    EXPECT_EQ(msg_DecryptRequest(wire.data(), static_cast<int>(wire.size()), out.data(), &outLength), c.result);
    if (c.result == 0) {
      ASSERT_EQ(outLength, c.length);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.length, plain.begin()));
    }
  }
}

TEST(PopupFramingUnitTest, AMessageStaysWithinTheLimit) {
  static unsigned char record[kPopupMessageMax];
  static unsigned char wire[kPopupMessageMax];
  int wireLength = 0;
  // One byte under the limit leaves room for the one byte of padding, so the wire is filled
  // exactly.
  EXPECT_EQ(msg_Encrypt(wire, &wireLength, record, kPopupMessageMax - 1), 0);
  EXPECT_EQ(wireLength, kPopupMessageMax);
  EXPECT_EQ(msg_Encrypt(wire, &wireLength, record, kPopupMessageMax - 16), 0);  // a whole block of padding
  // A record of the full limit would need another block for its padding, which goes past the
  // limit.
  EXPECT_EQ(msg_Encrypt(wire, &wireLength, record, kPopupMessageMax), -1);
  EXPECT_EQ(msg_Encrypt(wire, &wireLength, record, -1), -1);
}

}  // namespace
