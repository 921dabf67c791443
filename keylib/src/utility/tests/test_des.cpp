// The key library's own DES: block primitive, context layer and the CalDES /
// Cal3DES convenience functions, against NIST known answers and libcrypto
// (single DES needs OpenSSL's legacy provider).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "SecureWipe.h"
#include "des.h"
#include "desblapi.h"
#include "published_vectors.h"
#include "CryptoPeer.h"
#include "zqdes.h"

namespace {

using peer::Bytes;

// The providers are loaded once for the whole suite, because the libcrypto comparisons in these
// tests need single DES available.
class DesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer::loadLegacyProviders(); }
  static void TearDownTestSuite() { peer::unloadLegacyProviders(); }
};

// Transforms one 8-byte block. The direction goes into the schedule alone; DES_Do1Block is the
// same call for encryption and decryption. Key and input must each hold at least 8 bytes.
Bytes block(const Bytes& key, const Bytes& in, DESDirection direction) {
  unsigned schedule[32];
  DES_MakeSchedule(schedule, key.data(), direction);
  Bytes out(8);
  DES_Do1Block(schedule, in.data(), out.data());
  return out;
}

// Runs a context over data in the given pieces (multiples of 8).
Bytes runContext(int type, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data,
                 std::size_t piece) {
  // An empty iv is passed as a null pointer, which suits only the types that do not chain.
  DESContextStr* ctx = DES_CreateContext(key.data(), iv.empty() ? nullptr : iv.data(), type, encrypt);
  // The function returns a value, so a fatal ASSERT cannot be used here; the check is recorded and
  // the null case then returns early with no output.
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return {};
  Bytes out;
  for (std::size_t i = 0; i < data.size(); i += piece) {
    const std::size_t n = std::min(piece, data.size() - i);
    // The buffer has room for at least one block, because a MAC type writes 8 bytes whatever the
    // input length.
    Bytes part(std::max<std::size_t>(n, 8));
    unsigned written = 0;
    const int rc = encrypt ? DES_Encrypt(ctx, part.data(), &written, static_cast<unsigned>(part.size()), data.data() + i,
                                         static_cast<unsigned>(n))
                           : DES_Decrypt(ctx, part.data(), &written, static_cast<unsigned>(part.size()), data.data() + i,
                                         static_cast<unsigned>(n));
    EXPECT_EQ(rc, 0);
    // Cut to what was really written: a MAC over 40 bytes reports 8, and the rest of the 40-byte
    // buffer must not reach the result.
    part.resize(written);
    out.insert(out.end(), part.begin(), part.end());
  }
  DES_DestroyContext(ctx, true);
  return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST_F(DesTest, BlockPrimitiveReproducesNistKnownAnswers) {
  for (const auto& v : vectors::kDes) {
    SCOPED_TRACE(v.name);
    const Bytes key = testsupport::FromHex(v.key);
    EXPECT_EQ(testsupport::ToHex(block(key, testsupport::FromHex(v.plain), DES_DIRECTION_ENCRYPT)), v.cipher);
    EXPECT_EQ(testsupport::ToHex(block(key, testsupport::FromHex(v.cipher), DES_DIRECTION_DECRYPT)), v.plain);
  }
}

TEST_F(DesTest, BlockPrimitiveMatchesLibcryptoAndWorksInPlace) {
  // A fixed seed repeats the same keys and blocks on each run, so a failure can be reproduced.
  std::mt19937 rng(31);
  for (int i = 0; i < 300; ++i) {
    const Bytes key = peer::randomBytes(rng, 8);
    const Bytes plain = peer::randomBytes(rng, 8);
    const Bytes cipher = block(key, plain, DES_DIRECTION_ENCRYPT);
    ASSERT_EQ(cipher, peer::cipher("DES-ECB", true, key, {}, plain)) << "key " << testsupport::ToHex(key);
    unsigned schedule[32];
    DES_MakeSchedule(schedule, key.data(), DES_DIRECTION_DECRYPT);
    Bytes inPlace = cipher;
    // Input and output are the same buffer here, so the primitive must have read the whole block
    // before it stores any of the result.
    DES_Do1Block(schedule, inPlace.data(), inPlace.data());
    ASSERT_EQ(inPlace, plain);
  }
}

// Pairs a context type with the libcrypto cipher that defines its result. The cbc flag says
// whether that cipher is given an IV.
struct TypeCase {
  int type;
  std::size_t keyLength;
  const char* peerName;
  bool cbc;
};

const TypeCase kCipherTypes[] = {
    {DES_TYPE_ECB, 8, "DES-ECB", false},           {DES_TYPE_CBC, 8, "DES-CBC", true},
    {DES_TYPE_EDE3_ECB, 24, "DES-EDE3-ECB", false}, {DES_TYPE_EDE3_CBC, 24, "DES-EDE3-CBC", true},
    {DES_TYPE_EDE2_ECB, 16, "DES-EDE-ECB", false},  {DES_TYPE_EDE2_CBC, 16, "DES-EDE-CBC", true},
};

// Every cipher type in both directions matches libcrypto, whether the data
// comes in one call or block by block (the chain lives in the context).
TEST_F(DesTest, ContextTypesMatchLibcryptoInOneCallAndInPieces) {
  std::mt19937 rng(32);
  for (const auto& t : kCipherTypes) {
    SCOPED_TRACE(t.peerName);
    const Bytes key = peer::randomBytes(rng, t.keyLength);
    const Bytes iv = peer::randomBytes(rng, 8);
    const Bytes plain = peer::randomBytes(rng, 8 * 6);
    // The peer gets no IV for the ECB types, while the contexts below are given one regardless. A
    // match therefore also shows that ECB output does not depend on it.
    const Bytes expected = peer::cipher(t.peerName, true, key, t.cbc ? iv : Bytes(), plain);
    // 48 passes the six blocks in one call, 8 takes six calls and 16 takes three. With CBC, the
    // later calls are right only if the context kept the last cipher block.
    for (std::size_t piece : {std::size_t(48), std::size_t(8), std::size_t(16)}) {
      EXPECT_EQ(runContext(t.type, true, key, iv, plain, piece), expected) << "piece " << piece;
      EXPECT_EQ(runContext(t.type, false, key, iv, expected, piece), plain) << "piece " << piece;
    }
  }
}

TEST_F(DesTest, PublishedTdeaVectorsThroughTheContextTypes) {
  const Bytes key3 = testsupport::FromHex(vectors::kTdea3.key);
  EXPECT_EQ(testsupport::ToHex(runContext(DES_TYPE_EDE3_ECB, true, key3, {}, testsupport::FromHex(vectors::kTdea3.plain), 24)),
            vectors::kTdea3.cipher);
  // Two-key 3DES with K1 = K2 is single DES with K1.
  for (const auto& v : vectors::kDes) {
    const Bytes k = testsupport::FromHex(v.key);
    // Encrypt, decrypt, encrypt with the same key cancels down to a single encryption, so the
    // single DES answers can be reused.
    EXPECT_EQ(testsupport::ToHex(runContext(DES_TYPE_EDE2_ECB, true, concat(k, k), {}, testsupport::FromHex(v.plain), 8)), v.cipher)
        << v.name;
  }
}

// Reference MACs from libcrypto: CBC-MAC = last block of DES-CBC; the retail
// MAC then decrypts with K2 and encrypts with K1.
Bytes lastBlock(const Bytes& b) { return Bytes(b.end() - 8, b.end()); }

TEST_F(DesTest, MacTypesMatchTheirDefinitions) {
  std::mt19937 rng(33);
  // One block tests the IV step alone; two and five blocks add chaining from one block to the
  // next.
  for (std::size_t blocks : {1u, 2u, 5u}) {
    const Bytes key = peer::randomBytes(rng, 16);
    const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
    const Bytes iv = peer::randomBytes(rng, 8);
    const Bytes data = peer::randomBytes(rng, 8 * blocks);
    // The chain runs under k1 only, for the retail MAC as well; k2 enters just once, in the final
    // decryption below.
    const Bytes cbcMac = lastBlock(peer::cipher("DES-CBC", true, k1, iv, data));
    const Bytes retail =
        peer::cipher("DES-ECB", true, k1, {}, peer::cipher("DES-ECB", false, k2, {}, cbcMac));
    for (int type : {DES_TYPE_MAC, DES_TYPE_MAC_ALT}) {
      EXPECT_EQ(runContext(type, true, k1, iv, data, data.size()), cbcMac) << type;
      // A context created for decryption must give the same MAC, since a MAC runs the cipher
      // forwards in both directions.
      EXPECT_EQ(runContext(type, false, k1, iv, data, data.size()), cbcMac) << type;
    }
    for (int type : {DES_TYPE_RETAIL_MAC, DES_TYPE_RETAIL_MAC_ALT})
      EXPECT_EQ(runContext(type, true, key, iv, data, data.size()), retail) << type;
  }
}

TEST_F(DesTest, EncryptAndDecryptRefuseBadCalls) {
  const Bytes key(24, 0x13), iv(8, 0), data(16, 0x55);
  DESContextStr* enc = DES_CreateContext(key.data(), iv.data(), DES_TYPE_CBC, true);
  DESContextStr* dec = DES_CreateContext(key.data(), iv.data(), DES_TYPE_CBC, false);
  DESContextStr* mac = DES_CreateContext(key.data(), iv.data(), DES_TYPE_MAC, true);
  ASSERT_TRUE(enc && dec && mac);
  // The fill value 0xEE and the count 99 are markers: after the refused calls both must be intact,
  // which shows that a call is checked before it writes output or a length.
  Bytes out(32, 0xEE);
  unsigned written = 99;
  struct Case {
    const char* name;
    DESContextStr* ctx;
    bool encrypt;
    unsigned capacity;
    unsigned length;
  };
  // Each row breaks one rule: the context's direction must match the function, the length must be
  // a multiple of 8, and the capacity must cover the output. The last row shows that a MAC needs
  // its 8 bytes of room even for empty input.
  const Case cases[] = {
      {"encrypt on a decryption context", dec, true, 32, 16},
      {"decrypt on an encryption context", enc, false, 32, 16},
      {"12 input bytes", enc, true, 32, 12},
      {"capacity 8 for 16 bytes", enc, true, 8, 16},
      {"null context", nullptr, true, 32, 16},
      {"mac of nothing into no room", mac, true, 0, 0},
  };
  for (const auto& c : cases) {
    const int rc = c.encrypt ? DES_Encrypt(c.ctx, out.data(), &written, c.capacity, data.data(), c.length)
                             : DES_Decrypt(c.ctx, out.data(), &written, c.capacity, data.data(), c.length);
    EXPECT_EQ(rc, -1) << c.name;
  }
  EXPECT_EQ(written, 99u);
  EXPECT_EQ(out, Bytes(32, 0xEE));

  // A MAC writes 8 bytes and says so.
  ASSERT_EQ(DES_Encrypt(mac, out.data(), &written, 16, data.data(), 16), 0);
  // The count is the size of the MAC and not the 16 bytes of input.
  EXPECT_EQ(written, 8u);
  DES_DestroyContext(enc, true);
  DES_DestroyContext(dec, true);
  DES_DestroyContext(mac, true);
}

TEST_F(DesTest, InitContextRefusalsAndCreateContextFailures) {
  const Bytes key(24, 0x13), iv(8, 0);
  DESContextStr ctx;
  EXPECT_EQ(DES_InitContext(nullptr, key.data(), 8, iv.data(), DES_TYPE_ECB, 1, 0), -1);
  EXPECT_EQ(DES_InitContext(&ctx, key.data(), 8, iv.data(), 10, 1, 0), -1);
  EXPECT_EQ(DES_InitContext(&ctx, key.data(), 8, iv.data(), -1, 1, 0), -1);
  EXPECT_EQ(DES_InitContext(&ctx, nullptr, 8, iv.data(), DES_TYPE_ECB, 1, 0), -1);
  // CBC needs an IV for its first block, so a null one is refused at setup and not at the first
  // encryption.
  EXPECT_EQ(DES_InitContext(&ctx, key.data(), 8, nullptr, DES_TYPE_CBC, 1, 0), -1);
  // ECB types never read the IV.
  EXPECT_EQ(DES_InitContext(&ctx, key.data(), 8, nullptr, DES_TYPE_EDE3_ECB, 0, 0), 0);
  // The encrypt flag was 0, and the context stores it as the decrypt direction.
  EXPECT_EQ(ctx.direction, static_cast<unsigned>(DES_DIRECTION_DECRYPT));
  // A type that cannot be set up gives null, so callers must check the result before using the
  // context.
  EXPECT_EQ(DES_CreateContext(key.data(), iv.data(), 42, true), nullptr);
  // Destroying null must do nothing; the test passes simply by getting past this call.
  DES_DestroyContext(nullptr, true);
}

// The observer is set as a plain function, so its findings have to go into globals.
std::size_t gWipedSize = 0;
bool gWipedZero = false;
void observeWipe(const void* p, std::size_t n) {
  // Wipes of other sizes are ignored, so that clearing some smaller buffer cannot count as the
  // context wipe.
  if (n != sizeof(DESContextStr)) return;
  gWipedSize = n;
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  // The bytes are checked during the callback, while the memory still exists; after the destroy
  // call it could no longer be read.
  gWipedZero = std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

TEST_F(DesTest, DestroyWipesTheWholeContext) {
  const Bytes key(8, 0x77), iv(8, 0x01);
  DESContextStr* ctx = DES_CreateContext(key.data(), iv.data(), DES_TYPE_CBC, true);
  ASSERT_NE(ctx, nullptr);
  setWipeObserver(observeWipe);
  DES_DestroyContext(ctx, true);
  // The observer is removed before the checks, so later wipes in other tests do not reach these
  // globals.
  setWipeObserver(nullptr);
  EXPECT_EQ(gWipedSize, sizeof(DESContextStr));
  EXPECT_TRUE(gWipedZero);
}

// ---- padding and the convenience functions ----------------------------------------------

TEST_F(DesTest, PaddingTable) {
  // padding always adds at least the 0x80 byte, so a full block grows: 8 becomes 16.
  // paddingpbocEnc leaves multiples of 8 alone, so 8 stays 8 and 0 stays 0.
  struct Case {
    int length;
    int padded;
    int pbocPadded;
  };
  const Case cases[] = {{0, 8, 0}, {1, 8, 8}, {5, 8, 8}, {7, 8, 8}, {8, 16, 8}, {9, 16, 16}, {16, 24, 16}};
  for (const auto& c : cases) {
    // 32 bytes hold the largest padded result, 24, and leave 0xAA bytes behind it that would show
    // an overrun.
    Bytes a(32, 0xAA), b(32, 0xAA);
    EXPECT_EQ(padding(a.data(), c.length), c.padded) << c.length;
    EXPECT_EQ(a[c.length], 0x80);
    for (int i = c.length + 1; i < c.padded; ++i) EXPECT_EQ(a[i], 0x00);
    EXPECT_EQ(a[c.padded], 0xAA);
    EXPECT_EQ(paddingpbocEnc(b.data(), c.length), c.pbocPadded) << c.length;
    // With nothing to add, not even the 0x80 marker may be written.
    if (c.pbocPadded == c.length) {
      EXPECT_EQ(b, Bytes(32, 0xAA));
    }
  }
}

// Inputs sized exactly: any write past the caller's data shows up under the
// address sanitizer, and the data itself must stay as it was.
TEST_F(DesTest, ConvenienceFunctionsPadACopyAndMatchTheirModes) {
  std::mt19937 rng(34);
  const Bytes key = peer::randomBytes(rng, 16);
  const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
  const Bytes iv = peer::randomBytes(rng, 8);
  const Bytes data = peer::randomBytes(rng, 13);
  Bytes padded = data;
  padded.push_back(0x80);
  // 13 data bytes, the 0x80 marker and two zeros make the 16 bytes that the functions are expected
  // to build internally.
  padded.resize(16, 0x00);

  // The op given here encrypts and op + 1 decrypts: 1 and 2 are ECB, 3 and 4 are CBC.
  struct Case {
    int op;
    const char* desPeer;
    const char* tdesPeer;
    bool cbc;
  };
  const Case cases[] = {{1, "DES-ECB", "DES-EDE-ECB", false}, {3, "DES-CBC", "DES-EDE-CBC", true}};
  for (const auto& c : cases) {
    Bytes in = data;
    // One IV buffer serves all four calls, while the expected values use the original iv. The CBC
    // results match only if the calls leave the buffer unchanged.
    Bytes ivCopy = iv;
    Bytes out(16);
    ASSERT_EQ(CalDES(in.data(), out.data(), c.op, 13, const_cast<unsigned char*>(k1.data()), ivCopy.data()), 0);
    EXPECT_EQ(out, peer::cipher(c.desPeer, true, k1, c.cbc ? iv : Bytes(), padded)) << c.op;
    EXPECT_EQ(in, data);
    Bytes back(16);
    ASSERT_EQ(CalDES(out.data(), back.data(), c.op + 1, 16, const_cast<unsigned char*>(k1.data()), ivCopy.data()), 0);
    // Decryption returns the padding along with the data; removing it is left to the caller.
    EXPECT_EQ(back, padded);

    ASSERT_EQ(Cal3DES(in.data(), out.data(), c.op, 13, const_cast<unsigned char*>(k1.data()),
                      const_cast<unsigned char*>(k2.data()), ivCopy.data()),
              0);
    EXPECT_EQ(out, peer::cipher(c.tdesPeer, true, key, c.cbc ? iv : Bytes(), padded)) << c.op;
    EXPECT_EQ(in, data);
    ASSERT_EQ(Cal3DES(out.data(), back.data(), c.op + 1, 16, const_cast<unsigned char*>(k1.data()),
                      const_cast<unsigned char*>(k2.data()), ivCopy.data()),
              0);
    EXPECT_EQ(back, padded);
  }
}

TEST_F(DesTest, Cal3DesOnSinglePinBlocksAsTheDialogsUseIt) {
  std::mt19937 rng(35);
  Bytes k1 = peer::randomBytes(rng, 8), k2 = peer::randomBytes(rng, 8);
  Bytes five = {'1', '2', '3', '4', '5'};
  Bytes cipher(8);
  // Five digits grow to one full block, so the output needs 8 bytes. The IV may be null because op
  // 1 is ECB.
  ASSERT_EQ(Cal3DES(five.data(), cipher.data(), 1, 5, k1.data(), k2.data(), nullptr), 0);
  Bytes plain(8);
  ASSERT_EQ(Cal3DES(cipher.data(), plain.data(), 2, 8, k1.data(), k2.data(), nullptr), 0);
  EXPECT_EQ(plain, (Bytes{'1', '2', '3', '4', '5', 0x80, 0x00, 0x00}));
}

TEST_F(DesTest, ConvenienceFunctionResultCodes) {
  Bytes key(16, 0x21), iv(8, 0), in(16, 0x30), out(24);
  struct Case {
    const char* name;
    int op;
    int length;
    unsigned char* iv;
    int result;
  };
  // -3 means a decryption length that is not a multiple of 8; -2 covers an unknown op, a negative
  // length and a missing IV. The negative row uses -8, which divides evenly by 8, so a test for
  // whole blocks alone would let it through.
  const Case cases[] = {
      {"decrypt 5 bytes (ECB)", 2, 5, nullptr, -3},
      {"decrypt 5 bytes (CBC)", 4, 5, iv.data(), -3},
      {"op 7", 7, 8, nullptr, -2},
      {"op 0", 0, 8, nullptr, -2},
      {"negative length", 1, -8, nullptr, -2},
      {"cbc without iv", 3, 8, nullptr, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalDES(in.data(), out.data(), c.op, c.length, key.data(), c.iv), c.result) << c.name;
    EXPECT_EQ(Cal3DES(in.data(), out.data(), c.op, c.length, key.data(), key.data() + 8, c.iv), c.result) << c.name;
  }
}

TEST_F(DesTest, MacOpsGiveTheCbcMacAndTheRetailMac) {
  std::mt19937 rng(36);
  Bytes key = peer::randomBytes(rng, 16);
  const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
  Bytes iv = peer::randomBytes(rng, 8);
  Bytes data = peer::randomBytes(rng, 16);
  // The expected value is computed over the 16 bytes as they are, so the MAC ops must not append a
  // padding block to input that already fills whole blocks.
  const Bytes cbcMac = lastBlock(peer::cipher("DES-CBC", true, k1, iv, data));
  const Bytes retail = peer::cipher("DES-ECB", true, k1, {}, peer::cipher("DES-ECB", false, k2, {}, cbcMac));
  for (int op : {5, 6}) {
    Bytes out(8);
    // CalDES uses only the first 8 of the 16 key bytes; Cal3DES below gets the second half as its
    // own argument.
    ASSERT_EQ(CalDES(data.data(), out.data(), op, 16, key.data(), iv.data()), 0);
    EXPECT_EQ(out, cbcMac) << op;
    ASSERT_EQ(Cal3DES(data.data(), out.data(), op, 16, key.data(), key.data() + 8, iv.data()), 0);
    EXPECT_EQ(out, retail) << op;
  }
  // A MAC over 3 bytes pads them to one block and still writes only 8 bytes.
  Bytes three(data.begin(), data.begin() + 3);
  // Sized to exactly one block, so writing more than the MAC would run past the buffer.
  Bytes out(8);
  ASSERT_EQ(CalDES(three.data(), out.data(), 5, 3, key.data(), iv.data()), 0);
  Bytes padded = three;
  padded.push_back(0x80);
  padded.resize(8, 0);
  // With a single block, the CBC output is itself the last block and can be compared directly.
  EXPECT_EQ(out, peer::cipher("DES-CBC", true, k1, iv, padded));
}

}  // namespace
