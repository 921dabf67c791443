// The key library's own SM3 and the SM2 pre-hash values Z and e.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SoftSM3.h"
#include "CryptoPeer.h"

namespace {

using peer::Bytes;

// Covers the streaming SM3 calls and the two SM2 pre-hash steps built around a 32-byte Z. A
// context goes through SM3_HASH_INIT, any number of SM3_HASH_UPDATE calls and SM3_HASH_FINAL, and
// sm3Split runs that sequence with the data cut into pieces, so that the digest can be shown not
// to depend on the cuts. The piece size must be above zero, or its loop would not advance. For
// SM2, Z is computed from the user ID and public key first and then goes into the computation of e
// together with the message.
std::string sm3Split(const Bytes& data, std::size_t piece) {
  _SM3_CTX ctx;
  SM3_HASH_INIT(&ctx);
  Bytes copy = data;
  for (std::size_t i = 0; i < copy.size(); i += piece) {
    const std::size_t n = std::min(piece, copy.size() - i);
    SM3_HASH_UPDATE(&ctx, copy.data() + i, static_cast<unsigned>(n));
  }
  unsigned char digest[32];
  SM3_HASH_FINAL(digest, &ctx);
  return testsupport::ToHex(digest, 32);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Sm3Vector {
  std::string message;
  const char* digest;
};

// GB/T 32905 examples 1 and 2.
const Sm3Vector kPublished[] = {
    {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {repeat("abcd", 16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

TEST(SoftSm3, PublishedVectorsInOneUpdateAndByteByByte) {
  // The second message is 16 times "abcd", exactly 64 bytes, so the padding needs a whole block of
  // its own.
  for (const auto& v : kPublished) {
    SCOPED_TRACE(v.message);
    // A piece as long as the message means a single update.
    EXPECT_EQ(sm3Split(text(v.message), v.message.size()), v.digest);
    EXPECT_EQ(sm3Split(text(v.message), 1), v.digest);
  }
}

// Lengths around the padding boundaries (55 fits one final block, 56 needs
// two) and the block boundaries, in several update splits, against libcrypto.
TEST(SoftSm3, MatchesLibcryptoAcrossLengthsAndSplits) {
  std::mt19937 rng(3);
  // 119 and 120 repeat the 55/56 edge one block later: 119 + 1 + 8 = 128. Length 0 runs no update
  // at all, so the digest comes from init and final alone.
  const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4097};
  // 63 and 65 keep shifting the cut against the 64-byte block, so updates both top up a partial
  // block and leave a remainder. 5000 exceeds the longest message and gives a single update.
  const std::size_t pieces[] = {1, 7, 63, 64, 65, 5000};
  for (std::size_t length : lengths) {
    const Bytes data = peer::randomBytes(rng, length);
    const std::string expected = testsupport::ToHex(peer::digest("SM3", data));
    for (std::size_t piece : pieces) {
      SCOPED_TRACE("length " + std::to_string(length) + " piece " + std::to_string(piece));
      EXPECT_EQ(sm3Split(data, piece), expected);
    }
  }
}

TEST(SoftSm3, GetStateReportsPendingBytesAndCompressedBits) {
  Bytes data = text(repeat("0123456789", 13));  // 130 bytes: two blocks and 2 waiting
  _SM3_CTX ctx;
  SM3_HASH_INIT(&ctx);
  SM3_HASH_UPDATE(&ctx, data.data(), static_cast<unsigned>(data.size()));
  unsigned char state[32];
  unsigned char pending[64];
  int pendingLength = -1;
  long long bits = -1;
  SM3_HASH_GETSTATE(&ctx, state, pending, &pendingLength, &bits);
  EXPECT_EQ(pendingLength, 2);
  // Only compressed blocks count, 2 * 64 * 8 = 1024. The 16 bits still waiting are reported
  // through pendingLength instead.
  EXPECT_EQ(bits, 1024);
  // Bytes 128 and 129 of the repeated digits are '8' and '9'.
  EXPECT_EQ(0, std::memcmp(pending, "89", 2));
  for (int i = 0; i < 8; ++i) {
    // The state is exported with the most significant byte of each word first, independent of the
    // machine's byte order, so the words are put together by shifts and not by a memory compare.
    const uint32_t word = (uint32_t(state[4 * i]) << 24) | (uint32_t(state[4 * i + 1]) << 16) |
                          (uint32_t(state[4 * i + 2]) << 8) | state[4 * i + 3];
    EXPECT_EQ(word, ctx.state[i]);
  }
  // Exporting does not finish: the digest is still that of the whole data.
  unsigned char digest[32];
  SM3_HASH_FINAL(digest, &ctx);
  EXPECT_EQ(testsupport::ToHex(digest, 32), testsupport::ToHex(peer::digest("SM3", data)));
}

// The signing example of the SM2 standard on the recommended curve, user ID
// "1234567812345678", message "message digest".
const char* kPublicX = "09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020";
const char* kPublicY = "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13";
const char* kZ = "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3";
const char* kE = "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640";

TEST(SoftSm2PreHash, PublishedZAndE) {
  Bytes id = text("1234567812345678");
  Bytes x = testsupport::FromHex(kPublicX);
  Bytes y = testsupport::FromHex(kPublicY);
  unsigned char z[32];
  // Only the ID has a length argument. The coordinates are passed as bare pointers, so each must
  // hold the full 32 bytes, as the 64 hex digits above give.
  ASSERT_EQ(SM2_Get_Z(id.data(), static_cast<unsigned short>(id.size()), x.data(), y.data(), z), 0);
  EXPECT_EQ(testsupport::ToHex(z, 32), kZ);

  Bytes message = text("message digest");
  unsigned char e[32];
  // This uses the Z computed above and not kZ, so an error in the first step shows up here too.
  ASSERT_EQ(SM2_Get_E(z, message.data(), static_cast<unsigned>(message.size()), e), 0);
  EXPECT_EQ(testsupport::ToHex(e, 32), kE);
}

TEST(SoftSm2PreHash, NullArgumentsAnswerMinusOneAndWriteNothing) {
  Bytes id = text("1234567812345678");
  Bytes x = testsupport::FromHex(kPublicX);
  Bytes y = testsupport::FromHex(kPublicY);
  unsigned char z[32];
  // A known pattern lets the loop after the calls detect a write to any of the 32 bytes.
  std::memset(z, 0xA5, sizeof z);
  struct Case {
    unsigned char* id;
    unsigned char* x;
    unsigned char* y;
    unsigned char* z;
  };
  // Each row nulls exactly one pointer and keeps the others valid, so no check can hide behind
  // another.
  const Case cases[] = {{nullptr, x.data(), y.data(), z},
                        {id.data(), nullptr, y.data(), z},
                        {id.data(), x.data(), nullptr, z},
                        {id.data(), x.data(), y.data(), nullptr}};
  for (const auto& c : cases) EXPECT_EQ(SM2_Get_Z(c.id, 16, c.x, c.y, c.z), -1);
  for (unsigned char b : z) EXPECT_EQ(b, 0xA5);

  unsigned char e[32];
  Bytes message = text("m");
  // Here z merely has to be a non-null pointer; its pattern bytes are not a real Z.
  EXPECT_EQ(SM2_Get_E(nullptr, message.data(), 1, e), -1);
  EXPECT_EQ(SM2_Get_E(z, nullptr, 1, e), -1);
  EXPECT_EQ(SM2_Get_E(z, message.data(), 1, nullptr), -1);
}

}  // namespace
