// SM4 block function and key schedule: the GB/T 32907 examples and the two
// halves of the schedule, checked against OpenSSL's SM4-ECB as well.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "crypto/sm4/sm4.h"
#include "sm4_test_util.h"

namespace {

using namespace ovisa_test;

// Tests the SM4 block function, its key schedule and the batch calls, first with the published key
// and then with random keys against OpenSSL's SM4-ECB. One schedule serves both directions, so
// each encryption is followed by a decryption under the same ks. The published examples use the
// key as the plaintext too, which is why kKey is passed in both roles.
const Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");

TEST(Sm4Block, PublishedExampleOneBlock) {
  ovisa_sm4_key ks;
  ASSERT_EQ(0, ovisa_sm4_set_encrypt_key(kKey.data(), &ks));
  unsigned char out[16];
  ovisa_sm4_encrypt(kKey.data(), out, &ks);
  EXPECT_EQ("681edf34d206965e86b3e94f536e4246", ToHex(out, 16));
  // Input and output are the same buffer, so the block function has to read the whole block before
  // it writes.
  ovisa_sm4_decrypt(out, out, &ks);
  EXPECT_EQ(ToHex(kKey), ToHex(out, 16));
}

TEST(Sm4Block, PublishedExampleMillionIterations) {
  ovisa_sm4_key ks;
  ovisa_sm4_set_encrypt_key(kKey.data(), &ks);
  unsigned char block[16];
  std::copy(kKey.begin(), kKey.end(), block);
  // Each output is the next input, so a single wrong round would spoil the final value. Running
  // the same number of decryptions must lead back to the start.
  for (int i = 0; i < 1000000; ++i) ovisa_sm4_encrypt(block, block, &ks);
  EXPECT_EQ("595298c7c6fd271f0402f804c33d3f66", ToHex(block, 16));
  for (int i = 0; i < 1000000; ++i) ovisa_sm4_decrypt(block, block, &ks);
  EXPECT_EQ(ToHex(kKey), ToHex(block, 16));
}

// Either key-setting call fills both halves of the schedule.
TEST(Sm4Block, DecryptKeyAlsoEnciphers) {
  ovisa_sm4_key enc_ks, dec_ks;
  ovisa_sm4_set_encrypt_key(kKey.data(), &enc_ks);
  ovisa_sm4_set_decrypt_key(kKey.data(), &dec_ks);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(enc_ks.rk[i], dec_ks.rk[i]) << i;
  // Decryption uses the 32 round keys in reverse, so the second half mirrors the first: rk[0]
  // equals rk[63] and rk[31] equals rk[32].
  for (int i = 0; i < 32; ++i) EXPECT_EQ(enc_ks.rk[i], enc_ks.rk[63 - i]) << i;
  unsigned char out[16];
  // Encrypting with the schedule made for decryption gives the published ciphertext, so callers
  // need not keep two schedules.
  ovisa_sm4_encrypt(kKey.data(), out, &dec_ks);
  EXPECT_EQ("681edf34d206965e86b3e94f536e4246", ToHex(out, 16));
}

TEST(Sm4Block, NullPointersRefusedByCheckedKeySetting) {
  ovisa_sm4_key ks;
  EXPECT_EQ(-1, ovisa_private_sm4_set_encrypt_key(nullptr, &ks));
  EXPECT_EQ(-1, ovisa_private_sm4_set_encrypt_key(kKey.data(), nullptr));
  EXPECT_EQ(-1, ovisa_private_sm4_set_decrypt_key(nullptr, &ks));
  EXPECT_EQ(-1, ovisa_private_sm4_set_decrypt_key(kKey.data(), nullptr));
  // The same calls with both pointers valid return 0, so the refusals above are due to the null
  // pointers.
  EXPECT_EQ(0, ovisa_private_sm4_set_encrypt_key(kKey.data(), &ks));
  EXPECT_EQ(0, ovisa_private_sm4_set_decrypt_key(kKey.data(), &ks));
}

// Random keys and batches of blocks (single and interleaved paths) against
// OpenSSL's SM4-ECB.
TEST(Sm4Block, BatchesMatchOpenSsl) {
  std::mt19937 rng(7);
  // The counts lie below, on and just above 4 and 8, and 17 is two eights and one, so batches that
  // leave a remainder are covered too.
  for (size_t blocks : {1u, 3u, 4u, 5u, 8u, 9u, 17u}) {
    const Bytes key = random_bytes(rng, 16);
    const Bytes in = random_bytes(rng, blocks * 16);
    Bytes ref;
    ASSERT_TRUE(evp_crypt(EVP_sm4_ecb(), 1, key, {}, in, {}, false, &ref));
    ovisa_sm4_key ks;
    ovisa_sm4_set_encrypt_key(key.data(), &ks);
    Bytes ours(in.size());
    ovisa_sm4_encrypt_blocks(in.data(), ours.data(), blocks, &ks);
    EXPECT_EQ(ToHex(ref), ToHex(ours)) << blocks << " blocks";
    Bytes back(in.size());
    ovisa_sm4_decrypt_blocks(ours.data(), back.data(), blocks, &ks);
    // Compares with the input itself, so the decryption path is checked without a second
    // reference.
    EXPECT_EQ(in, back);
  }
}

TEST(Sm4Block, VersionTexts) {
  EXPECT_STREQ("SM4", ovisa_sm4_version);
  EXPECT_STREQ("sm4(partial)", ovisa_sm4_options());
}

}  // namespace
