// Software block-cipher objects behind CObjSymKeyBase, against published
// vectors and libcrypto (single DES needs OpenSSL's legacy provider).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ObjSymKey.h"
#include "published_vectors.h"
#include "CryptoPeer.h"

namespace {

using peer::Bytes;

ByteArray ba(const Bytes& b) { return ByteArray(b.data(), static_cast<unsigned>(b.size())); }
ByteArray bh(const char* hexText) { return ba(testsupport::FromHex(hexText)); }
Bytes bytes(const ByteArrayBuffer& a) { return Bytes(a.data(), a.data() + a.length()); }

class ObjSymKeyTest : public ::testing::Test {
 protected:
  // Loaded once for the whole suite, because libcrypto refuses the DES-ECB and DES-CBC peers
  // without the legacy provider.
  static void SetUpTestSuite() { peer::loadLegacyProviders(); }
  static void TearDownTestSuite() { peer::unloadLegacyProviders(); }
};

// One row per cipher class, with the libcrypto names of the same algorithm. Lengths are in bytes,
// so the DES keys include their parity bits: 8, 16 and 24. Each call of make gives a new object
// owned by the caller.
struct CipherKind {
  const char* name;
  std::function<CObjSymKeyBase*()> make;
  std::size_t keyLength;
  int blockLength;
  const char* peerEcb;
  const char* peerCbc;
};

const CipherKind kKinds[] = {
    {"CObjDes", [] { return new CObjDes; }, 8, 8, "DES-ECB", "DES-CBC"},
    {"CObjDes2", [] { return new CObjDes2; }, 16, 8, "DES-EDE-ECB", "DES-EDE-CBC"},
    {"CObjDes3", [] { return new CObjDes3; }, 24, 8, "DES-EDE3-ECB", "DES-EDE3-CBC"},
    {"CObjAes128", [] { return new CObjAes128; }, 16, 16, "AES-128-ECB", "AES-128-CBC"},
    {"CObjAes192", [] { return new CObjAes192; }, 24, 16, "AES-192-ECB", "AES-192-CBC"},
    {"CObjAes256", [] { return new CObjAes256; }, 32, 16, "AES-256-ECB", "AES-256-CBC"},
    {"CObjSm4", [] { return new CObjSm4; }, 16, 16, "SM4-ECB", "SM4-CBC"},
};

// Runs the data through one object, with op 1 to encrypt and 2 to decrypt, and mode 1 for ECB and
// 2 for CBC. chunk must be a multiple of the block length, because crypt uses whole blocks only,
// and must not be 0 or the loop would not advance.
Bytes runObject(const CipherKind& kind, int op, int mode, const Bytes& key, const Bytes& iv, const Bytes& data,
                std::size_t chunk) {
  std::unique_ptr<CObjSymKeyBase> c(kind.make());
  // init is called once for all pieces, so in CBC the object itself has to carry the last cipher
  // block over to the next crypt call. The output pieces collect in one buffer because crypt
  // appends.
  c->init(op, mode, ba(key), ba(iv));
  ByteArrayBuffer out;
  for (std::size_t i = 0; i < data.size(); i += chunk)
    c->crypt(ByteArray(data.data() + i, static_cast<unsigned>(std::min(chunk, data.size() - i))), out);
  return bytes(out);
}

TEST_F(ObjSymKeyTest, PublishedVectors) {
  for (const auto& v : vectors::kDes) {
    CObjDes des;
    des.init(1, 1, bh(v.key), ByteArray());
    ByteArrayBuffer out;
    des.crypt(bh(v.plain), out);
    EXPECT_EQ(testsupport::ToHex(out), v.cipher) << v.name;
  }
  CObjDes3 tdes;
  // This vector is run backwards, with op 2 from cipher text to plain text, so the published
  // values cover decryption too.
  tdes.init(2, 1, bh(vectors::kTdea3.key), ByteArray());
  ByteArrayBuffer plain;
  tdes.crypt(bh(vectors::kTdea3.cipher), plain);
  EXPECT_EQ(testsupport::ToHex(plain), vectors::kTdea3.plain);

  // The order has to match kAesFips197, since the loop uses one index for both arrays: 128, 192,
  // then 256 bits.
  const std::function<CObjSymKeyBase*()> aes[] = {[] { return new CObjAes128; }, [] { return new CObjAes192; },
                                                  [] { return new CObjAes256; }};
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<CObjSymKeyBase> c(aes[i]());
    c->init(1, 1, bh(vectors::kAesFips197[i].key), ByteArray());
    ByteArrayBuffer out;
    c->crypt(bh(vectors::kAesFips197[i].plain), out);
    EXPECT_EQ(testsupport::ToHex(out), vectors::kAesFips197[i].cipher) << vectors::kAesFips197[i].name;
  }
  // SP 800-38A CBC, in mode 2 and in mode 3 (CBC, padding left to the caller).
  for (int mode : {2, 3}) {
    CObjAes128 c;
    c.init(1, mode, bh(vectors::kSp80038aKey), bh(vectors::kSp80038aIv));
    ByteArrayBuffer out;
    // The plain text is made of whole blocks, and both modes must give exactly the published
    // cipher text, so neither adds a padding block.
    c.crypt(bh(vectors::kSp80038aPlain), out);
    EXPECT_EQ(testsupport::ToHex(out), vectors::kSp80038aCbc) << "mode " << mode;
  }
}

// Every class, both ops, ECB and CBC, one part or several: libcrypto agrees.
TEST_F(ObjSymKeyTest, EveryClassMatchesLibcryptoInOneAndSeveralParts) {
  std::mt19937 rng(42);
  for (const auto& kind : kKinds) {
    EXPECT_EQ(std::unique_ptr<CObjSymKeyBase>(kind.make())->getBlockLen(), kind.blockLength) << kind.name;
    for (int mode : {1, 2}) {
      const Bytes key = peer::randomBytes(rng, kind.keyLength);
      const Bytes iv = peer::randomBytes(rng, static_cast<std::size_t>(kind.blockLength));
      // Six blocks, so that the pieces come out differently: all at once, six single blocks, or
      // four blocks and then a shorter piece of two. For AES the last case is 64 + 32 bytes.
      const Bytes plain = peer::randomBytes(rng, static_cast<std::size_t>(kind.blockLength) * 6);
      const bool cbc = mode == 2;
      // The peer gets no IV for ECB, while the objects below receive one in both modes. Equal
      // results show that ECB ignores it.
      const Bytes cipher = peer::cipher(cbc ? kind.peerCbc : kind.peerEcb, true, key, cbc ? iv : Bytes(), plain);
      for (std::size_t chunk : {plain.size(), static_cast<std::size_t>(kind.blockLength),
                                static_cast<std::size_t>(kind.blockLength) * 4}) {
        SCOPED_TRACE(std::string(kind.name) + " mode " + std::to_string(mode) + " chunk " + std::to_string(chunk));
        EXPECT_EQ(runObject(kind, 1, mode, key, iv, plain, chunk), cipher);
        // Decryption starts from the peer's cipher text, not from the object's own, so an error
        // made alike in both directions would not cancel out.
        EXPECT_EQ(runObject(kind, 2, mode, key, iv, cipher, chunk), plain);
      }
    }
  }
}

TEST_F(ObjSymKeyTest, CryptTakesWholeBlocksAndAppends) {
  CObjAes128 c;
  const Bytes key(16, 0x10);
  c.init(1, 1, ba(key), ByteArray());
  ByteArrayBuffer out;
  out.append(ByteArray("head"));
  c.crypt(ByteArray(0x41, 20), out);  // 16 bytes used, 4 left over
  // Four bytes of "head" and one cipher block. This stops the test if the length is wrong, since
  // the next check reads up to offset 20.
  ASSERT_EQ(out.length(), 4u + 16u);
  EXPECT_EQ(Bytes(out.data() + 4, out.data() + 20), peer::cipher("AES-128-ECB", true, key, {}, Bytes(16, 0x41)));
  c.crypt(ByteArray(0x41, 5), out);  // no whole block: nothing
  EXPECT_EQ(out.length(), 20u);
}

TEST_F(ObjSymKeyTest, IvDefaultsToZeroAndOnlyOneBlockIsTaken) {
  std::mt19937 rng(43);
  const Bytes key = peer::randomBytes(rng, 16);
  const Bytes plain = peer::randomBytes(rng, 32);
  const Bytes zero(16, 0);
  // 24 bytes are one AES block and a half: the first 16 must act as the IV, and the last 8 must
  // have no effect.
  const Bytes longIv = peer::randomBytes(rng, 24);
  const Bytes firstBlock(longIv.begin(), longIv.begin() + 16);
  // Index 3 is CObjAes128, so the peer names below depend on the order of kKinds.
  const CipherKind& aes = kKinds[3];
  // An empty IV in CBC mode is not refused; it works like 16 zero bytes.
  EXPECT_EQ(runObject(aes, 1, 2, key, {}, plain, 32), peer::cipher("AES-128-CBC", true, key, zero, plain));
  EXPECT_EQ(runObject(aes, 1, 2, key, longIv, plain, 32), peer::cipher("AES-128-CBC", true, key, firstBlock, plain));
}

}  // namespace
