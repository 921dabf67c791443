// SM3: the GB/T 32905 examples, long and empty messages, split updates and
// the EVP descriptors, checked against OpenSSL's own SM3.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sm3/sm3.h"
#include "sm4_test_util.h"

namespace {

using ovisa_test::ToHex;

// Checks the library's SM3 against known digests and against OpenSSL's implementation, which
// openssl_sm3 wraps as the reference. Messages are hashed in one call, in random pieces and
// through the EVP descriptors, and each way must give the same result. The random tests use a
// fixed seed, so a failing length comes up again in the next run.
std::vector<unsigned char> openssl_sm3(const std::vector<unsigned char>& m) {
  std::vector<unsigned char> md(32);
  unsigned int len = 0;
  EXPECT_EQ(1, EVP_Digest(m.data(), m.size(), md.data(), &len, EVP_sm3(), nullptr));
  return md;
}

std::vector<unsigned char> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

struct KnownAnswer {
  std::string message;
  const char* digest;
};

TEST(Sm3, PublishedExamplesAndEmptyMessage) {
  const KnownAnswer cases[] = {
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {[] {
         std::string s;
         // Sixteen times four bytes fill one 64-byte block exactly, so the padding needs a block
         // of its own.
         for (int i = 0; i < 16; ++i) s += "abcd";
         return s;
       }(),
       "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
      {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
  };
  for (const auto& c : cases) {
    unsigned char md[32];
    ovisa_sm3(reinterpret_cast<const unsigned char*>(c.message.data()), c.message.size(), md);
    EXPECT_EQ(c.digest, ToHex(md, 32)) << "message of " << c.message.size() << " bytes";
  }
}

TEST(Sm3, NullOutputUsesStaticArea) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  // The result belongs to the library: it is not freed, and it is read before another call could
  // overwrite it.
  unsigned char* md = ovisa_sm3(abc, 3, nullptr);
  ASSERT_NE(nullptr, md);
  EXPECT_EQ("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0", ToHex(md, 32));
}

// Lengths around the block and padding boundaries, fed in random pieces.
TEST(Sm3, MatchesOpenSslForRandomLengthsAndSplits) {
  std::mt19937 rng(1234);
  // 55 is the longest message whose padding fits its block (55 + 1 + 8 = 64), and 56 spills into
  // another. 119 and 120 repeat this one block later.
  std::vector<size_t> lengths = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 4096, 65537};
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 3000);
  for (size_t len : lengths) {
    const auto m = random_bytes(rng, len);
    ovisa_sm3_ctx ctx;
    ovisa_sm3_init(&ctx);
    size_t off = 0;
    while (off < len) {
      // Pieces range from 0 to 149 bytes, so empty updates, topped-up partial blocks and runs over
      // several blocks all occur. An empty piece leaves off as it is, and the loop draws again.
      const size_t piece = std::min<size_t>(len - off, rng() % 150);
      ovisa_sm3_update(&ctx, m.data() + off, piece);
      off += piece;
    }
    std::vector<unsigned char> md(32);
    ovisa_sm3_final(md.data(), &ctx);
    EXPECT_EQ(openssl_sm3(m), md) << "length " << len;
  }
}

// The bit count is kept in 64 bits: a message of 2^29 bytes (2^32 bits)
// must not wrap it.
TEST(Sm3, MessageOfTwoToThe29BytesKeepsItsFullBitLength) {
  std::vector<unsigned char> chunk(1 << 20, 0x5a);
  ovisa_sm3_ctx ours;
  ovisa_sm3_init(&ours);
  EVP_MD_CTX* ref = EVP_MD_CTX_new();
  ASSERT_EQ(1, EVP_DigestInit_ex(ref, EVP_sm3(), nullptr));
  for (int i = 0; i < 512 + 1; ++i) {
    // 512 chunks of 2^20 bytes make 2^29, and 7 more follow. The bit length is then 2^32 + 56, of
    // which a 32-bit counter would keep only 56 and so give another digest.
    const size_t n = i < 512 ? chunk.size() : 7;
    ovisa_sm3_update(&ours, chunk.data(), n);
    EVP_DigestUpdate(ref, chunk.data(), n);
  }
  unsigned char a[32], b[32];
  unsigned int len = 0;
  ovisa_sm3_final(a, &ours);
  EVP_DigestFinal_ex(ref, b, &len);
  EVP_MD_CTX_free(ref);
  EXPECT_EQ(ToHex(b, 32), ToHex(a, 32));
}

// Both descriptors run this library's SM3 through EVP_Digest*: the context
// holds our state (a provider digest would leave it empty).
TEST(Sm3, EvpDescriptorsRunOurDigest) {
  for (const EVP_MD* md : {ovisa_evp_sm3(), ovisa_evp_sm2dsa()}) {
    ASSERT_NE(nullptr, md);
    EXPECT_EQ(32, EVP_MD_size(md));
    EXPECT_EQ(64, EVP_MD_block_size(md));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(1, EVP_DigestInit_ex(ctx, md, nullptr));
    // Stops the test before the cast below would read through a null pointer.
    ASSERT_NE(nullptr, EVP_MD_CTX_md_data(ctx));
    EXPECT_EQ(0u, static_cast<ovisa_sm3_ctx*>(EVP_MD_CTX_md_data(ctx))->total);
    ASSERT_EQ(1, EVP_DigestUpdate(ctx, "ab", 2));
    ASSERT_EQ(1, EVP_DigestUpdate(ctx, "c", 1));
    // total counts bytes and carries over between updates: 2 and then 1 give 3.
    EXPECT_EQ(3u, static_cast<ovisa_sm3_ctx*>(EVP_MD_CTX_md_data(ctx))->total);
    unsigned char out[32];
    unsigned int len = 0;
    ASSERT_EQ(1, EVP_DigestFinal_ex(ctx, out, &len));
    EXPECT_EQ(32u, len);
    EXPECT_EQ("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0", ToHex(out, 32));
    EVP_MD_CTX_free(ctx);
  }
}

}  // namespace
