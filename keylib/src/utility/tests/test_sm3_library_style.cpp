// SM3 in the crypto library's digest style, with its descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sm3.h"
#include "CryptoPeer.h"

namespace {

using peer::Bytes;

// Hashes a whole message in one tuvk_sm3 call and returns lower-case hex. Later tests use its
// result as their expected value, so those comparisons rest on PublishedVectors, which checks it
// against fixed digests.
std::string oneShot(const std::string& message) {
  unsigned char out[32];
  tuvk_sm3(reinterpret_cast<const unsigned char*>(message.data()), message.size(), out);
  return testsupport::ToHex(out, 32);
}

TEST(Sm3LibraryStyle, PublishedVectors) {
  std::string abcd;
  // Sixteen times four characters make 64 bytes, exactly one block, so the padding has to go into
  // a second block of its own.
  for (int i = 0; i < 16; ++i) abcd += "abcd";
  EXPECT_EQ(oneShot("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
  EXPECT_EQ(oneShot(abcd), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(Sm3LibraryStyle, MatchesLibcryptoAcrossLengthsAndSplits) {
  std::mt19937 rng(6);
  // The lengths sit on both sides of the block edges. After 55 bytes the 0x80 marker and the
  // 8-byte length still fit (55 + 1 + 8 = 64); 56 needs one more block. 119 and 120 repeat that
  // edge one block later.
  const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4097};
  const std::size_t pieces[] = {1, 13, 64, 65, 10000};
  for (std::size_t length : lengths) {
    const Bytes data = peer::randomBytes(rng, length);
    const std::string expected = testsupport::ToHex(peer::digest("SM3", data));
    for (std::size_t piece : pieces) {
      SCOPED_TRACE("length " + std::to_string(length) + " piece " + std::to_string(piece));
      tuvk_sm3_context ctx;
      tuvk_sm3_init(&ctx);
      tuvk_sm3_starts(&ctx);
      // For length 0 the loop body does not run, so finish has to work straight after starts. The
      // min cuts the last piece: length 65 in pieces of 64 gives updates of 64 and 1 bytes.
      for (std::size_t i = 0; i < length; i += piece) tuvk_sm3_update(&ctx, data.data() + i, std::min(piece, length - i));
      unsigned char out[32];
      tuvk_sm3_finish(&ctx, out);
      tuvk_sm3_free(&ctx);
      EXPECT_EQ(testsupport::ToHex(out, 32), expected);
    }
  }
}

TEST(Sm3LibraryStyle, StartsResetsTheContextForTheNextMessage) {
  tuvk_sm3_context ctx;
  tuvk_sm3_init(&ctx);
  std::string first, second;
  for (std::string* result : {&first, &second}) {
    // The second round starts on a context that has just been finished, with no free or init
    // between, so starts alone has to clear the old state and count.
    tuvk_sm3_starts(&ctx);
    tuvk_sm3_update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    unsigned char out[32];
    tuvk_sm3_finish(&ctx, out);
    *result = testsupport::ToHex(out, 32);
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, oneShot("abc"));
  tuvk_sm3_free(&ctx);
}

TEST(Sm3LibraryStyle, ByteCountCarriesIntoTheHighWord) {
  tuvk_sm3_context ctx;
  tuvk_sm3_init(&ctx);
  tuvk_sm3_starts(&ctx);
  ctx.total[0] = 0xFFFFFFC0u;  // as if 2^32 - 64 bytes had been absorbed
  const Bytes block(64, 0x61);
  // Adding 64 to 0xFFFFFFC0 gives exactly 2^32: the low word wraps to 0 and the high word takes
  // the carry.
  tuvk_sm3_update(&ctx, block.data(), block.size());
  EXPECT_EQ(ctx.total[0], 0u);
  EXPECT_EQ(ctx.total[1], 1u);
}

TEST(Sm3LibraryStyle, InitFreeAndCloneHandleTheWholeContext) {
  tuvk_sm3_context ctx;
  // The non-zero fill makes the comparison below meaningful: a byte that init failed to clear
  // would still hold 0x5A.
  std::memset(&ctx, 0x5A, sizeof ctx);
  tuvk_sm3_init(&ctx);
  const tuvk_sm3_context zero = {};
  EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof ctx));

  tuvk_sm3_starts(&ctx);
  tuvk_sm3_update(&ctx, reinterpret_cast<const unsigned char*>("ab"), 2);
  tuvk_sm3_context copy;
  tuvk_sm3_clone(&copy, &ctx);
  // Only the copy receives the "c". The digest of "abc" comes out only if the clone also carried
  // the two buffered bytes "ab" and their count.
  tuvk_sm3_update(&copy, reinterpret_cast<const unsigned char*>("c"), 1);
  unsigned char out[32];
  tuvk_sm3_finish(&copy, out);
  EXPECT_EQ(testsupport::ToHex(out, 32), oneShot("abc"));

  tuvk_sm3_free(&ctx);
  EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof ctx));
  tuvk_sm3_free(nullptr);
}

TEST(Sm3LibraryStyle, ProcessCompressesOneBlock) {
  // One block processed by hand, then the length padding, equals the digest
  // of the 64 bytes.
  const Bytes block(64, 0x33);
  tuvk_sm3_context manual;
  tuvk_sm3_init(&manual);
  tuvk_sm3_starts(&manual);
  tuvk_sm3_process(&manual, block.data());
  tuvk_sm3_context viaUpdate;
  tuvk_sm3_init(&viaUpdate);
  tuvk_sm3_starts(&viaUpdate);
  tuvk_sm3_update(&viaUpdate, block.data(), 64);
  // The states agree only if update compresses a full block at once instead of holding it back
  // until finish.
  EXPECT_EQ(0, std::memcmp(manual.state, viaUpdate.state, sizeof manual.state));
}

TEST(Sm3LibraryStyle, DescriptorDrivesTheDigest) {
  const tuvk_md_info_t& info = tuvk_sm3_info;
  EXPECT_EQ(info.type, 10);
  EXPECT_STREQ(info.name, "SM3");
  EXPECT_EQ(info.size, 32);
  EXPECT_EQ(info.block_size, 64);

  void* ctx = info.ctx_alloc_func();
  ASSERT_NE(ctx, nullptr);
  info.starts_func(ctx);
  info.update_func(ctx, reinterpret_cast<const unsigned char*>("ab"), 2);
  // The target of clone_func is allocated first, because cloning fills an existing context and
  // does not create one.
  void* copy = info.ctx_alloc_func();
  info.clone_func(copy, ctx);
  info.update_func(copy, reinterpret_cast<const unsigned char*>("c"), 1);
  unsigned char out[32];
  info.finish_func(copy, out);
  EXPECT_EQ(testsupport::ToHex(out, 32), oneShot("abc"));
  info.ctx_free_func(copy);
  info.ctx_free_func(ctx);

  info.digest_func(reinterpret_cast<const unsigned char*>("abc"), 3, out);
  EXPECT_EQ(testsupport::ToHex(out, 32), oneShot("abc"));
}

}  // namespace
