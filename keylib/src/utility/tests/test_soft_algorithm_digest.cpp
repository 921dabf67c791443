// Digest helpers: CalcMd5, CalcSha1/256/384/512 and CalcSM3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "published_vectors.h"
#include "CryptoPeer.h"
#include "softAlgorithm.h"

namespace {

using peer::Bytes;

// The digests with a ByteArrayBuffer output run from one table, so each test loops over
// kBufferDigests and then deals with CalcMd5 apart, because that takes a byte count and writes to
// a ByteArray. Expected values come from the published "abc" table or from libcrypto through
// peer::digest, and both sides are compared as hex text. The last two tests pin the refusal codes
// and what a refused call leaves in the output.
ByteArray ba(const Bytes& b) { return ByteArray(b.data(), static_cast<unsigned>(b.size())); }

struct BufferDigest {
  const char* name;  // libcrypto name, as in the published table
  int (*calc)(ByteArrayBuffer&, const ByteArray&);
  unsigned size;
};

// The names serve as lookup keys for both published() and peer::digest, so a new row must use a
// spelling that both know.
const BufferDigest kBufferDigests[] = {
    {"SHA1", CalcSha1, 20},     {"SHA256", CalcSha256, 32}, {"SHA384", CalcSha384, 48},
    {"SHA512", CalcSha512, 64}, {"SM3", CalcSM3, 32},
};

const char* published(const char* name) {
  for (const auto& v : vectors::kAbcDigests)
    if (std::strcmp(v.name, name) == 0) return v.abc;
  return "";
}

TEST(SoftDigests, PublishedAbcDigests) {
  for (const auto& d : kBufferDigests) {
    ByteArrayBuffer out;
    ASSERT_EQ(d.calc(out, ByteArray("abc")), 0) << d.name;
    EXPECT_EQ(testsupport::ToHex(out), published(d.name)) << d.name;
  }
  ByteArray md5;
  // Only the first 3 of the 6 bytes count, so the result must be the digest of "abc".
  ASSERT_EQ(CalcMd5(md5, ByteArray("abcdef"), 3), 0);
  EXPECT_EQ(testsupport::ToHex(md5.data(), md5.length()), published("MD5"));
}

TEST(SoftDigests, MatchLibcryptoOnRandomData) {
  std::mt19937 rng(21);
  // With 64-byte blocks, 55 bytes plus the 0x80 byte and an 8-byte length fill one block, while 56
  // need a second. For the 128-byte blocks of SHA-384 and SHA-512, whose length field has 16
  // bytes, the same edge lies between 111 and 112.
  for (std::size_t length : {1u, 55u, 56u, 64u, 111u, 112u, 128u, 1000u, 5000u}) {
    const Bytes data = peer::randomBytes(rng, length);
    for (const auto& d : kBufferDigests) {
      ByteArrayBuffer out;
      ASSERT_EQ(d.calc(out, ba(data)), 0);
      EXPECT_EQ(testsupport::ToHex(out), testsupport::ToHex(peer::digest(d.name, data))) << d.name << " length " << length;
    }
    ByteArray md5;
    ASSERT_EQ(CalcMd5(md5, ba(data), static_cast<unsigned>(length)), 0);
    EXPECT_EQ(testsupport::ToHex(md5.data(), md5.length()), testsupport::ToHex(peer::digest("MD5", data)));
  }
}

TEST(SoftDigests, EmptyInputAndSmallBuffersAreRefusedWithoutTouchingTheOutput) {
  for (const auto& d : kBufferDigests) {
    SCOPED_TRACE(d.name);
    ByteArrayBuffer out;
    out.append(ByteArray("keep"));
    EXPECT_EQ(d.calc(out, ByteArray()), -1);
    EXPECT_EQ(out.toByteArray(), ByteArray("keep"));

    // One byte short of the digest, 19 for SHA1, gives -2, which callers can tell from the -1 for
    // empty input.
    ByteArrayBuffer small(d.size - 1);
    small.append(ByteArray("keep"));
    EXPECT_EQ(d.calc(small, ByteArray("abc")), -2);
    EXPECT_EQ(small.toByteArray(), ByteArray("keep"));

    // Exactly the digest's size fits, and earlier content is replaced.
    ByteArrayBuffer exact(d.size);
    exact.append(ByteArray("old"));
    EXPECT_EQ(d.calc(exact, ByteArray("abc")), 0);
    EXPECT_EQ(testsupport::ToHex(exact), published(d.name));
  }
}

TEST(SoftDigests, Md5CountsTheGivenPrefix) {
  ByteArray out("keep");
  // A count of 4 goes past the 3 bytes held, so the call is refused before out changes.
  EXPECT_EQ(CalcMd5(out, ByteArray("abc"), 4), -1);
  EXPECT_TRUE(out == "keep");
  // Unlike the buffer digests, MD5 accepts zero bytes and answers the digest of the empty message,
  // whether or not the array holds data.
  ASSERT_EQ(CalcMd5(out, ByteArray("abc"), 0), 0);
  EXPECT_EQ(testsupport::ToHex(out.data(), out.length()), "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(CalcMd5(out, ByteArray(), 0), 0);
  EXPECT_EQ(testsupport::ToHex(out.data(), out.length()), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
