// Random helpers and the raw RSA public operation.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>
#include <set>
#include <string>

#include "CryptoPeer.h"
#include "softAlgorithm.h"

namespace {

using peer::Bytes;

// Random output can't be compared with fixed values, so the first tests check its properties: the
// count, no zero bytes, many distinct values and no repeats between calls. The RSA tests compare
// RSAPublicKeyEncrypt with the same power computed in peerPublic, then go through the refusal
// codes. Blocks for the RSA function are least significant byte first, which decides the index at
// which the tests set the parity bit and the top bit.
ByteArray ba(const Bytes& b) { return ByteArray(b.data(), static_cast<unsigned>(b.size())); }

TEST(GenRandom, FillsWithNonZeroBytesAndAnswersTheCount) {
  Bytes buffer(4096, 0);
  EXPECT_EQ(GenRandom(buffer.data(), static_cast<int>(buffer.size())), 4096);
  std::set<unsigned char> seen(buffer.begin(), buffer.end());
  EXPECT_EQ(seen.count(0), 0u);
  // 4096 draws over 255 values: every value shows up with overwhelming odds.
  EXPECT_GT(seen.size(), 250u);

  // The generator writes no zero bytes, so a zero-filled buffer would show a write even of one
  // byte.
  Bytes untouched(4, 0x00);
  EXPECT_EQ(GenRandom(untouched.data(), 0), 0);
  EXPECT_EQ(untouched, Bytes(4, 0x00));
}

TEST(GenRandomByLength, DeliversFreshBytesOfTheRequestedLength) {
  std::set<std::string> seen;
  for (int n : {1, 16, 1024, 1025, 5000}) {
    ByteArrayBuffer out;
    // The length check below proves that this content is replaced: for n = 1 an append would give
    // 4 bytes.
    out.append(ByteArray("old"));
    ASSERT_EQ(GenRandomByLength(n, out), 0) << n;
    EXPECT_EQ(out.length(), static_cast<unsigned>(n));
    // A single byte may well repeat by chance, so only outputs of 16 bytes or more are compared,
    // by their first 16.
    if (n >= 16) {
      EXPECT_TRUE(seen.insert(testsupport::ToHex(out.data(), 16)).second) << "repeated output";
    }
  }
  ByteArrayBuffer a, b;
  ASSERT_EQ(GenRandomByLength(32, a), 0);
  ASSERT_EQ(GenRandomByLength(32, b), 0);
  EXPECT_NE(testsupport::ToHex(a.data(), 32), testsupport::ToHex(b.data(), 32));
}

TEST(GenRandomByLength, RefusesNonPositiveLengthsAndBuffersTooSmall) {
  for (int n : {0, -1}) {
    ByteArrayBuffer out;
    out.append(ByteArray("keep"));
    EXPECT_EQ(GenRandomByLength(n, out), -1);
    EXPECT_EQ(out.toByteArray(), ByteArray("keep"));
  }
  // Room for 8 bytes but 16 requested. The code is -1 again, yet here the old content is gone
  // afterwards, whereas a non-positive length leaves it in place.
  ByteArrayBuffer small(8);
  small.append(ByteArray("old"));
  EXPECT_EQ(GenRandomByLength(16, small), -1);
  EXPECT_EQ(small.length(), 0u);
}

// out = in^65537 mod n, every block least significant byte first, computed
// independently with libcrypto's big numbers.
Bytes peerPublic(const Bytes& modulusLe, const Bytes& inputLe) {
  // BN_bin2bn reads the most significant byte first, so both blocks are reversed on the way in and
  // the result is reversed back at the end.
  Bytes n(modulusLe.rbegin(), modulusLe.rend()), x(inputLe.rbegin(), inputLe.rend());
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
  BIGNUM* be = BN_new();
  BN_set_word(be, 65537);
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(r, bx, be, bn, ctx);
  Bytes out(n.size());
  // Padding to the modulus length keeps leading zero bytes. Without it a small result would come
  // out shorter than the block the library returns.
  BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(be);
  BN_free(bx);
  BN_free(bn);
  std::reverse(out.begin(), out.end());
  return out;
}

TEST(RSAPublicKeyEncrypt, MatchesLibcryptoForBothModulusSizes) {
  std::mt19937 rng(22);
  for (std::size_t size : {128u, 256u}) {
    for (int round = 0; round < 3; ++round) {
      // Index 0 is the least significant byte and size - 1 the most significant, so the two
      // fix-ups below act on opposite ends of the number.
      Bytes modulus = peer::randomBytes(rng, size);
      modulus[0] |= 1;            // odd
      modulus[size - 1] |= 0x80;  // full length
      Bytes input = peer::randomBytes(rng, size);
      // The top byte is now at most 0x3F and that of the modulus at least 0x80, so the comparison
      // holds whatever the lower bytes are.
      input[size - 1] &= 0x3F;  // below the modulus
      ByteArray out;
      ASSERT_EQ(RSAPublicKeyEncrypt(ba(modulus), ba(input), out), 0);
      EXPECT_EQ(testsupport::ToHex(out.data(), out.length()), testsupport::ToHex(peerPublic(modulus, input))) << size;
    }
  }
}

TEST(RSAPublicKeyEncrypt, RefusalTable) {
  std::mt19937 rng(23);
  Bytes good = peer::randomBytes(rng, 128);
  good[0] |= 1;
  good[127] |= 0x80;
  Bytes even = good;
  even[0] &= 0xFE;
  Bytes shortTop = good;
  shortTop[127] = 0;  // leading zero byte: not a 128-byte key
  Bytes atModulus = good;

  struct Case {
    const char* name;
    Bytes modulus;
    Bytes input;
    int result;
  };
  // Each code names one check: -1 the modulus length, -2 an input whose length differs from the
  // modulus, -3 a modulus that is even or has a zero top byte.
  const Case cases[] = {
      {"100-byte modulus", Bytes(100, 0xFF), Bytes(100, 1), -1},
      {"input one byte short", good, Bytes(127, 1), -2},
      {"even modulus", even, Bytes(128, 1), -3},
      {"modulus with a leading zero byte", shortTop, Bytes(128, 1), -3},
  };
  for (const auto& c : cases) {
    ByteArray out("keep");
    EXPECT_EQ(RSAPublicKeyEncrypt(ba(c.modulus), ba(c.input), out), c.result) << c.name;
    EXPECT_TRUE(out == "keep") << c.name;
  }
  // An input that is not below the modulus: the library's own negative error.
  ByteArray out("keep");
  // Input equal to the modulus is the smallest value out of range. Its length is right, so it
  // passes the checks behind -1 to -3 and fails later.
  const int rc = RSAPublicKeyEncrypt(ba(good), ba(atModulus), out);
  EXPECT_LT(rc, -3);
  EXPECT_TRUE(out == "keep");
}

}  // namespace
