// SM4 block and stream modes through EVP: differential tables against
// libcrypto's SM4 (ECB, CBC, OFB, CFB128, CTR) for random lengths and split
// updates; CFB1 and CFB8 against OpenSSL's feedback helpers driven by
// libcrypto's SM4-ECB; XTS against an IEEE 1619 computation over SM4-ECB.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/modes.h>

#include <cstring>

#include "crypto/evp/e_sm4.h"
#include "sm4_test_util.h"

namespace {

using namespace ovisa_test;

// Pairs one of our descriptors with libcrypto's for the same mode, so one loop body can serve the
// whole table.
struct ModePair {
  const char* name;
  const EVP_CIPHER* (*ours)();
  const EVP_CIPHER* (*ref)();
  // On for ECB and CBC, whose random lengths are mostly not multiples of 16; the stream modes give
  // exactly as many bytes as they take.
  bool padding;
};

const ModePair kModes[] = {
    {"ecb", ovisa_evp_sm4_128_ecb, EVP_sm4_ecb, true},
    {"cbc", ovisa_evp_sm4_128_cbc, EVP_sm4_cbc, true},
    {"ofb", ovisa_evp_sm4_128_ofb, EVP_sm4_ofb, false},
    {"cfb128", ovisa_evp_sm4_128_cfb128, EVP_sm4_cfb128, false},
    {"ctr", ovisa_evp_sm4_128_ctr, EVP_sm4_ctr, false},
};

// The sizes are not tied to the message: they add up to at most 6 * 39 = 234 bytes, so they can
// overshoot a short message and fall short of a long one.
std::vector<size_t> random_pieces(std::mt19937& rng) {
  std::vector<size_t> pieces;
  // Sizes 0 to 39 give empty updates, updates that stay inside a block, and updates that finish a
  // partial block and run on past the next.
  for (int i = 0; i < 6; ++i) pieces.push_back(rng() % 40);
  return pieces;
}

TEST(Sm4Modes, MatchLibcryptoForRandomLengthsAndSplits) {
  // A fixed seed makes keys, data and splits repeat from run to run, so a failure can be
  // reproduced.
  std::mt19937 rng(2024);
  // Clustered around block edges: with padding, 15 bytes become 16, while 16 become 32 because a
  // full block of padding is added.
  std::vector<size_t> lengths = {0, 1, 15, 16, 17, 31, 32, 33, 64, 100, 1000};
  for (int i = 0; i < 20; ++i) lengths.push_back(rng() % 2000);
  for (const ModePair& m : kModes) {
    for (size_t len : lengths) {
      const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
      const Bytes plain = random_bytes(rng, len);
      const Bytes use_iv = std::strcmp(m.name, "ecb") == 0 ? Bytes{} : iv;
      Bytes ref, ours, back;
      ASSERT_TRUE(evp_crypt(m.ref(), 1, key, use_iv, plain, {}, m.padding, &ref));
      // Only our side gets a random split, so state lost between two updates shows up as a
      // difference from the reference.
      ASSERT_TRUE(evp_crypt(m.ours(), 1, key, use_iv, plain, random_pieces(rng), m.padding, &ours))
          << m.name;
      EXPECT_EQ(ToHex(ref), ToHex(ours)) << m.name << " length " << len;
      // Decrypts the reference ciphertext, not our own, so that matching mistakes in our two
      // directions cannot cancel out.
      ASSERT_TRUE(evp_crypt(m.ours(), 0, key, use_iv, ref, random_pieces(rng), m.padding, &back))
          << m.name;
      EXPECT_EQ(plain, back) << m.name << " length " << len;
    }
  }
}

// EVP callers may encrypt and decrypt in place.
TEST(Sm4Modes, InPlaceMatchesLibcrypto) {
  std::mt19937 rng(31);
  for (const ModePair& m : kModes) {
    // Whole blocks only, since padding is off and no final call follows.
    for (size_t len : {16u, 64u, 80u, 1024u}) {
      const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
      const Bytes plain = random_bytes(rng, len);
      const Bytes use_iv = std::strcmp(m.name, "ecb") == 0 ? Bytes{} : iv;
      Bytes ref;
      ASSERT_TRUE(evp_crypt(m.ref(), 1, key, use_iv, plain, {}, false, &ref));
      for (int enc : {1, 0}) {
        Bytes buf = enc ? plain : ref;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(1, EVP_CipherInit_ex(ctx, m.ours(), nullptr, key.data(),
                                       use_iv.empty() ? nullptr : use_iv.data(), enc));
        // With padding on, a decrypting update holds back the last block until the final call.
        // Off, the single update must return all len bytes in both directions.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int out_len = 0;
        // Input and output are the same buffer. CBC decryption, for one, must save each ciphertext
        // block before overwriting it, because the next block is XORed with it.
        ASSERT_EQ(1, EVP_CipherUpdate(ctx, buf.data(), &out_len, buf.data(), static_cast<int>(len)));
        EXPECT_EQ(static_cast<int>(len), out_len);
        EXPECT_EQ(ToHex(enc ? ref : plain), ToHex(buf)) << m.name << " enc " << enc << " length " << len;
        EVP_CIPHER_CTX_free(ctx);
      }
    }
  }
}

// A copied context goes on from the same point with its own IV and
// position, and leaves the original untouched.
TEST(Sm4Modes, CopiedContextContinuesOnItsOwn) {
  std::mt19937 rng(77);
  for (const ModePair& m : kModes) {
    // ECB has no IV or position for a copy to carry.
    if (std::strcmp(m.name, "ecb") == 0) continue;
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    const Bytes plain = random_bytes(rng, 96);
    Bytes ref;
    ASSERT_TRUE(evp_crypt(m.ref(), 1, key, iv, plain, {}, false, &ref));
    // CBC stops at 48, three whole blocks, so every byte so far has been output. The stream modes
    // stop at 37 = 2 * 16 + 5, five bytes into a keystream block, so the copy must carry the
    // unused keystream and the offset as well as the IV.
    const int first = std::strcmp(m.name, "cbc") == 0 ? 48 : 37;
    EVP_CIPHER_CTX* a = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* b = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_EncryptInit_ex(a, m.ours(), nullptr, key.data(), iv.data()));
    EVP_CIPHER_CTX_set_padding(a, 0);
    Bytes out_a(128), out_b(128);
    int len = 0;
    ASSERT_EQ(1, EVP_EncryptUpdate(a, out_a.data(), &len, plain.data(), first));
    ASSERT_EQ(1, EVP_CIPHER_CTX_copy(b, a)) << m.name;
    // b never produced the first part, so it takes a's; both buffers can then be compared with ref
    // from the start.
    std::copy(out_a.begin(), out_a.begin() + first, out_b.begin());
    const int rest = 96 - first;
    // b runs on first. If the two contexts shared state, this call would move a forward and spoil
    // a's output on the next line.
    ASSERT_EQ(1, EVP_EncryptUpdate(b, out_b.data() + first, &len, plain.data() + first, rest));
    ASSERT_EQ(1, EVP_EncryptUpdate(a, out_a.data() + first, &len, plain.data() + first, rest));
    const size_t n = static_cast<size_t>(first + rest);
    EXPECT_EQ(ToHex(ref.data(), n), ToHex(out_a.data(), n)) << m.name;
    EXPECT_EQ(ToHex(ref.data(), n), ToHex(out_b.data(), n)) << m.name;
    EVP_CIPHER_CTX_free(a);
    EVP_CIPHER_CTX_free(b);
  }
}

// The descriptors are legacy objects whose context data is this library's:
// EVP must not have swapped in a provider's implementation.
TEST(Sm4Modes, DescriptorsRunOurCode) {
  const EVP_CIPHER* all[] = {ovisa_evp_sm4_128_ecb(),  ovisa_evp_sm4_128_cbc(),
                             ovisa_evp_sm4_128_ofb(),  ovisa_evp_sm4_128_cfb128(),
                             ovisa_evp_sm4_128_cfb1(), ovisa_evp_sm4_128_cfb8(),
                             ovisa_evp_sm4_128_ctr(),  ovisa_evp_sm4_128_gcm(),
                             ovisa_evp_sm4_128_xts(),  ovisa_evp_sm4_128_ccm()};
  // Long enough for all ten: XTS takes all 32 key bytes, the others 16, and no IV is longer than
  // 16. Both XTS key halves are equal, so its init has to accept that for this test to pass.
  const Bytes key(32, 0x11), iv(16, 0x22);
  for (const EVP_CIPHER* c : all) {
    ASSERT_NE(nullptr, c);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data()));
    // EVP allocates this block for legacy ciphers with a context size; a provider's cipher keeps
    // its state elsewhere and would give null here.
    EXPECT_NE(nullptr, EVP_CIPHER_CTX_get_cipher_data(ctx));
    EVP_CIPHER_CTX_free(ctx);
  }
  EXPECT_EQ(nullptr, ovisa_evp_sm4_128_cbc_hmac_sm3());
}

TEST(Sm4Modes, DescriptorShapes) {
  struct Shape {
    const EVP_CIPHER* c;
    int block, key, iv;
    unsigned long mode;
  };
  // Stream-like modes report a block size of 1, which tells EVP not to buffer or pad. XTS counts
  // its two 16-byte keys as one of 32. The three CFB widths share one mode constant, so this table
  // cannot tell them apart.
  const Shape shapes[] = {
      {ovisa_evp_sm4_128_ecb(), 16, 16, 0, EVP_CIPH_ECB_MODE},
      {ovisa_evp_sm4_128_cbc(), 16, 16, 16, EVP_CIPH_CBC_MODE},
      {ovisa_evp_sm4_128_ofb(), 1, 16, 16, EVP_CIPH_OFB_MODE},
      {ovisa_evp_sm4_128_cfb128(), 1, 16, 16, EVP_CIPH_CFB_MODE},
      {ovisa_evp_sm4_128_cfb1(), 1, 16, 16, EVP_CIPH_CFB_MODE},
      {ovisa_evp_sm4_128_cfb8(), 1, 16, 16, EVP_CIPH_CFB_MODE},
      {ovisa_evp_sm4_128_ctr(), 1, 16, 16, EVP_CIPH_CTR_MODE},
      {ovisa_evp_sm4_128_gcm(), 1, 16, 12, EVP_CIPH_GCM_MODE},
      {ovisa_evp_sm4_128_xts(), 1, 32, 16, EVP_CIPH_XTS_MODE},
      {ovisa_evp_sm4_128_ccm(), 1, 16, 12, EVP_CIPH_CCM_MODE},
  };
  for (const Shape& s : shapes) {
    EXPECT_EQ(s.block, EVP_CIPHER_block_size(s.c));
    EXPECT_EQ(s.key, EVP_CIPHER_key_length(s.c));
    EXPECT_EQ(s.iv, EVP_CIPHER_iv_length(s.c));
    EXPECT_EQ(s.mode, static_cast<unsigned long>(EVP_CIPHER_mode(s.c)));
  }
  EXPECT_TRUE(EVP_CIPHER_flags(ovisa_evp_sm4_128_gcm()) & EVP_CIPH_FLAG_AEAD_CIPHER);
}

// The whole IV is one 128-bit counter: all-ones wraps to all-zeros.
TEST(Sm4Modes, CtrCounterWrapsAcrossAllSixteenBytes) {
  const Bytes key = FromHex("0123456789abcdeffedcba9876543210");
  const Bytes iv(16, 0xff);
  // Encrypting zeros yields the bare keystream, three blocks of it.
  const Bytes zeros(48, 0);
  // The splits meet the wrap after byte 16 differently: 5 + 11 lands on it and 3 goes past, 16
  // stops right at it, and 1 + 30 crosses it within one update.
  for (const std::vector<size_t>& pieces :
       std::vector<std::vector<size_t>>{{}, {5, 11, 3}, {16}, {1, 30}}) {
    Bytes stream;
    ASSERT_TRUE(evp_crypt(ovisa_evp_sm4_128_ctr(), 1, key, iv, zeros, pieces, false, &stream));
    Bytes expect;
    // The expected keystream is the three counter values run through ECB. A counter that carried
    // through only its last four bytes would have twelve ff bytes left in the second block and
    // fail here.
    ASSERT_TRUE(evp_crypt(EVP_sm4_ecb(), 1, key, {},
                          [] {
                            Bytes blocks(48, 0);
                            std::memset(blocks.data(), 0xff, 16);  // ff..ff, 00..00, 00..01
                            blocks[47] = 1;
                            return blocks;
                          }(),
                          {}, false, &expect));
    EXPECT_EQ(ToHex(expect), ToHex(stream));
  }
}

// libcrypto's SM4 block function, for OpenSSL's generic mode helpers.
struct RefBlock {
  EVP_CIPHER_CTX* ctx;
};
// Has the signature the CRYPTO_cfb128 helpers expect; they hand the RefBlock back as the opaque
// key. CFB uses the cipher's forward direction for decryption too, so an encrypting context serves
// both.
void ref_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  int len = 0;
  EVP_EncryptUpdate(static_cast<const RefBlock*>(key)->ctx, out, &len, in, 16);
}

// Keeps every context it opens and frees them in TearDown, which also runs when an ASSERT leaves
// the test early.
class Sm4Reference : public ::testing::Test {
 protected:
  // The result only borrows the context: it is valid until TearDown, and callers must not free it.
  RefBlock open(const Bytes& key) {
    RefBlock r{EVP_CIPHER_CTX_new()};
    EVP_EncryptInit_ex(r.ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(r.ctx, 0);
    contexts_.push_back(r.ctx);
    return r;
  }
  void TearDown() override {
    for (auto* c : contexts_) EVP_CIPHER_CTX_free(c);
  }
  std::vector<EVP_CIPHER_CTX*> contexts_;
};

TEST_F(Sm4Reference, Cfb8AndCfb1MatchOpenSslFeedbackHelpers) {
  std::mt19937 rng(99);
  for (size_t len : {1u, 7u, 16u, 33u, 250u}) {
    for (int enc : {1, 0}) {
      const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
      const Bytes in = random_bytes(rng, len);
      RefBlock rb = open(key);

      Bytes ref8(len), ours8;
      // The helper uses this buffer as its feedback register and overwrites it, so it works on a
      // copy, renewed before the CFB1 run.
      Bytes civ = iv;
      int num = 0;
      CRYPTO_cfb128_8_encrypt(in.data(), ref8.data(), len, &rb, civ.data(), &num, enc, ref_block);
      ASSERT_TRUE(evp_crypt(ovisa_evp_sm4_128_cfb8(), enc, key, iv, in, random_pieces(rng), false,
                            &ours8));
      EXPECT_EQ(ToHex(ref8), ToHex(ours8)) << "cfb8 length " << len << " enc " << enc;

      Bytes ref1(len), ours1;
      civ = iv;
      num = 0;
      // This helper counts bits, hence len * 8: 33 bytes are 264 bits. The EVP call below takes
      // bytes, as the length-in-bits flag is not set.
      CRYPTO_cfb128_1_encrypt(in.data(), ref1.data(), len * 8, &rb, civ.data(), &num, enc,
                              ref_block);
      ASSERT_TRUE(evp_crypt(ovisa_evp_sm4_128_cfb1(), enc, key, iv, in, random_pieces(rng), false,
                            &ours1));
      EXPECT_EQ(ToHex(ref1), ToHex(ours1)) << "cfb1 length " << len << " enc " << enc;
    }
  }
}

// With the length-in-bits flag, CFB1 takes a bit count: 12 bits touch the
// first byte and the top nibble of the second.
TEST_F(Sm4Reference, Cfb1LengthInBits) {
  const Bytes key(16, 0x42), iv(16, 0x24), in = FromHex("a5c3");
  RefBlock rb = open(key);
  // Both outputs start zeroed because the low nibble of the second byte lies outside the 12 bits
  // yet is still compared.
  Bytes ref(2, 0);
  Bytes civ = iv;
  int num = 0;
  CRYPTO_cfb128_1_encrypt(in.data(), ref.data(), 12, &rb, civ.data(), &num, 1, ref_block);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_cfb1(), nullptr, key.data(), iv.data()));
  // Without the flag, the 12 below would mean bytes and run past the two-byte buffers.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPH_FLAG_LENGTH_BITS);
  Bytes out(2, 0);
  int len = 0;
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), 12));
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(ToHex(ref), ToHex(out));
}

// IEEE 1619 XTS over libcrypto's SM4-ECB, written out step by step.
Bytes ieee1619_xts(const Bytes& key, const Bytes& tweak_iv, const Bytes& in, bool enc) {
  auto ecb = [](const Bytes& k, const Bytes& b, bool e) {
    Bytes out;
    evp_crypt(EVP_sm4_ecb(), e ? 1 : 0, k, {}, b, {}, false, &out);
    return out;
  };
  const Bytes k1(key.begin(), key.begin() + 16), k2(key.begin() + 16, key.end());
  // Doubles the tweak in GF(2^128), with byte 0 the least significant. A leading 80 becomes 00 01;
  // an 80 in byte 15 falls off the end and comes back as 87 in byte 0.
  auto times_alpha = [](Bytes t) {
    int carry = 0;
    for (int i = 0; i < 16; ++i) {
      int next = t[i] >> 7;
      t[i] = static_cast<unsigned char>((t[i] << 1) | carry);
      carry = next;
    }
    if (carry) t[0] ^= 0x87;
    return t;
  };
  auto block = [&](const Bytes& p, const Bytes& t) {
    Bytes x(16);
    for (int i = 0; i < 16; ++i) x[i] = p[i] ^ t[i];
    x = ecb(k1, x, enc);
    for (int i = 0; i < 16; ++i) x[i] ^= t[i];
    return x;
  };
  const size_t m = in.size() / 16, r = in.size() % 16;
  // The tweak is encrypted even when the data is being decrypted.
  std::vector<Bytes> tweaks{ecb(k2, tweak_iv, true)};
  // Leaves m + 1 tweaks, 0 to m; the last is needed only when there is a partial block.
  for (size_t j = 1; j <= m; ++j) tweaks.push_back(times_alpha(tweaks.back()));
  Bytes out(in.size());
  // With a tail, the last full block is held back for stealing: 47 bytes give m = 2 and r = 15, so
  // only one block is handled here.
  const size_t whole = r ? m - 1 : m;
  for (size_t j = 0; j < whole; ++j) {
    Bytes c = block(Bytes(in.begin() + 16 * j, in.begin() + 16 * j + 16), tweaks[j]);
    std::copy(c.begin(), c.end(), out.begin() + 16 * j);
  }
  if (r) {
    const size_t j = m - 1;
    // Encryption makes the stored full block last, with tweak j + 1. Decryption has to undo that
    // step first, so the two tweaks swap.
    const Bytes& first_tweak = enc ? tweaks[j] : tweaks[j + 1];
    const Bytes& second_tweak = enc ? tweaks[j + 1] : tweaks[j];
    Bytes cc = block(Bytes(in.begin() + 16 * j, in.begin() + 16 * j + 16), first_tweak);
    Bytes pp(in.begin() + 16 * (j + 1), in.end());
    // Fills the tail up to 16 bytes with the end of cc: for 17 bytes of input, one tail byte and
    // 15 stolen ones.
    pp.insert(pp.end(), cc.begin() + static_cast<long>(r), cc.end());
    Bytes c = block(pp, second_tweak);
    std::copy(c.begin(), c.end(), out.begin() + 16 * j);
    // The rest of cc becomes the short tail, so the output is as long as the input.
    std::copy(cc.begin(), cc.begin() + static_cast<long>(r), out.begin() + 16 * (j + 1));
  }
  return out;
}

TEST(Sm4Xts, MatchesIeee1619ComputationIncludingCiphertextStealing) {
  std::mt19937 rng(5);
  // 17 and 31 are the extremes of stealing with a single full block, a tail of 1 and of 15 bytes;
  // 16, 32, 64 and 512 need none.
  for (size_t len : {16u, 17u, 31u, 32u, 47u, 64u, 100u, 512u}) {
    const Bytes key = random_bytes(rng, 32), iv = random_bytes(rng, 16);
    const Bytes plain = random_bytes(rng, len);
    const Bytes expect = ieee1619_xts(key, iv, plain, true);
    Bytes ours, back;
    ASSERT_TRUE(evp_crypt(ovisa_evp_sm4_128_xts(), 1, key, iv, plain, {}, false, &ours));
    EXPECT_EQ(ToHex(expect), ToHex(ours)) << "length " << len;
    // Checks the reference against itself, including its swapped tweak order.
    EXPECT_EQ(ToHex(plain), ToHex(ieee1619_xts(key, iv, expect, false))) << "reference decrypts";
    ASSERT_TRUE(evp_crypt(ovisa_evp_sm4_128_xts(), 0, key, iv, ours, {}, false, &back));
    EXPECT_EQ(ToHex(plain), ToHex(back)) << "length " << len;
  }
}

TEST(Sm4Xts, RefusesShortInputMissingKeyAndNullBuffers) {
  const Bytes key(32, 1), iv(16, 2), in(16, 3);
  unsigned char out[32];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_xts(), nullptr, key.data(), iv.data()));
  // Under one block there is nothing to steal from, so the call fails; the same context must still
  // accept 16 bytes next.
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, out, &len, in.data(), 15));
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out, &len, in.data(), 16));
  EXPECT_EQ(16, len);
  // EVP_Cipher goes straight to the cipher's own function, so the null pointers reach our code.
  EXPECT_EQ(0, EVP_Cipher(ctx, nullptr, in.data(), 16));
  EXPECT_EQ(0, EVP_Cipher(ctx, out, nullptr, 16));
  EVP_CIPHER_CTX_free(ctx);

  ctx = EVP_CIPHER_CTX_new();  // IV but no key
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_xts(), nullptr, nullptr, iv.data()));
  EXPECT_EQ(0, EVP_Cipher(ctx, out, in.data(), 16));
  // Only initialisation is a known control (EVP turns -1 into 0, so ask the
  // descriptor's own control function).
  auto ctrl = EVP_CIPHER_meth_get_ctrl(ovisa_evp_sm4_128_xts());
  EXPECT_EQ(-1, ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, nullptr));
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace
