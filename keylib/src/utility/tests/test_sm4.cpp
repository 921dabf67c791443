// The key library's own SM4 block cipher with ECB and CBC.
#include <gtest/gtest.h>

#include <cstring>

#include "sm4.h"
#include "CryptoPeer.h"

namespace {

using peer::Bytes;

const char* kExampleBlock = "0123456789abcdeffedcba9876543210";

// Direction comes from the key schedule alone: the mode argument of sm4_crypt_ecb is 1 for
// decryption too. Key and data are taken by value, so the cipher works on copies and the caller's
// bytes stay as they are.
Bytes ecb(Bytes key, Bytes data, bool encrypt) {
  SM4_CTX ctx;
  if (encrypt)
    sm4_setkey_enc(&ctx, key.data());
  else
    sm4_setkey_dec(&ctx, key.data());
  Bytes out(data.size());
  sm4_crypt_ecb(&ctx, 1, static_cast<int>(data.size()), data.data(), out.data());
  return out;
}

// GB/T 32907 example 1, and example 2 (the block encrypted 1,000,000 times).
TEST(Sm4, PublishedExamples) {
  const Bytes key = testsupport::FromHex(kExampleBlock);
  const Bytes cipher = ecb(key, key, true);
  EXPECT_EQ(testsupport::ToHex(cipher), "681edf34d206965e86b3e94f536e4246");
  EXPECT_EQ(testsupport::ToHex(ecb(key, cipher, false)), kExampleBlock);

  Bytes k = key;
  SM4_CTX ctx;
  sm4_setkey_enc(&ctx, k.data());
  Bytes block = key;
  // Input and output are the same buffer, so each result becomes the next plaintext, and one key
  // schedule serves all the rounds.
  for (int i = 0; i < 1000000; ++i) sm4_crypt_ecb(&ctx, 1, 16, block.data(), block.data());
  EXPECT_EQ(testsupport::ToHex(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4, KeySetUpStoresModeOneAndReversedDecryptionKeys) {
  Bytes key = testsupport::FromHex(kExampleBlock);
  SM4_CTX enc, dec;
  sm4_setkey_enc(&enc, key.data());
  sm4_setkey_dec(&dec, key.data());
  // The mode field is 1 after either set-up, so it cannot be used to tell an encryption context
  // from a decryption one.
  EXPECT_EQ(enc.mode, 1);
  EXPECT_EQ(dec.mode, 1);
  for (int i = 0; i < 32; ++i) {
    // SM4 decrypts by running the same rounds with the keys in reverse order, so encryption key 0
    // is decryption key 31.
    EXPECT_EQ(enc.roundKeys[i], dec.roundKeys[31 - i]);
    // The bound holds each round key to 32 bits, however wide the field that stores it.
    EXPECT_LT(enc.roundKeys[i], 1ull << 32);
  }
  // First round key of the standard's example key schedule.
  EXPECT_EQ(enc.roundKeys[0], 0xF12186F9u);
}

TEST(Sm4, EcbAndCbcMatchLibcrypto) {
  std::mt19937 rng(4);
  for (std::size_t blocks : {1u, 2u, 7u, 64u}) {
    const Bytes key = peer::randomBytes(rng, 16);
    const Bytes iv = peer::randomBytes(rng, 16);
    const Bytes plain = peer::randomBytes(rng, blocks * 16);
    SCOPED_TRACE(blocks);
    EXPECT_EQ(ecb(key, plain, true), peer::cipher("SM4-ECB", true, key, {}, plain));

    Bytes k = key, chain = iv, in = plain, out(plain.size());
    SM4_CTX enc;
    sm4_setkey_enc(&enc, k.data());
    sm4_crypt_cbc(&enc, 1, static_cast<int>(in.size()), chain.data(), in.data(), out.data());
    const Bytes expected = peer::cipher("SM4-CBC", true, key, iv, plain);
    EXPECT_EQ(out, expected);
    // CBC leaves the last ciphertext block in the caller's iv buffer, which is what lets a later
    // call continue the chain.
    EXPECT_EQ(Bytes(chain.begin(), chain.end()), Bytes(expected.end() - 16, expected.end()));

    SM4_CTX dec;
    sm4_setkey_dec(&dec, k.data());
    // Encryption has overwritten chain, so the original iv must be put back before decrypting;
    // otherwise the first plaintext block would come out wrong.
    chain = iv;
    Bytes back(out.size());
    // Unlike in the ECB helper, the mode argument matters here: 0 selects CBC decryption and must
    // be paired with the decryption key schedule.
    sm4_crypt_cbc(&dec, 0, static_cast<int>(out.size()), chain.data(), out.data(), back.data());
    EXPECT_EQ(back, plain);
  }
}

// Two calls of 16 bytes continue the chain like one call of 32, in both
// directions, and in-place processing gives the same bytes.
TEST(Sm4, CbcChainsAcrossCallsAndWorksInPlace) {
  std::mt19937 rng(5);
  Bytes key = peer::randomBytes(rng, 16);
  const Bytes iv = peer::randomBytes(rng, 16);
  const Bytes plain = peer::randomBytes(rng, 32);
  // In mode 0 the random bytes simply serve as ciphertext; without padding, any whole number of
  // blocks can be decrypted.
  for (int mode : {1, 0}) {
    SM4_CTX ctx;
    if (mode == 1)
      sm4_setkey_enc(&ctx, key.data());
    else
      sm4_setkey_dec(&ctx, key.data());
    Bytes in = plain, whole(32), split(32), chain = iv;
    sm4_crypt_cbc(&ctx, mode, 32, chain.data(), in.data(), whole.data());
    chain = iv;
    sm4_crypt_cbc(&ctx, mode, 16, chain.data(), in.data(), split.data());
    // chain is deliberately not reset before this call: it holds what the first 16 bytes left
    // behind, and the second half depends on it.
    sm4_crypt_cbc(&ctx, mode, 16, chain.data(), in.data() + 16, split.data() + 16);
    EXPECT_EQ(split, whole) << "mode " << mode;
    Bytes inPlace = plain;
    chain = iv;
    // Decrypting in place is the delicate case, since each ciphertext block is needed to chain the
    // next one after its own place has been overwritten.
    sm4_crypt_cbc(&ctx, mode, 32, chain.data(), inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, whole) << "mode " << mode;
  }
}

}  // namespace
