// Padding rules: block layouts, what the strip functions refuse, and the RSA
// blocks checked against the openssl tool's PKCS#1 v1.5 as the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ByteArray.h"
#include "DigestInfoPrefixes.h"
#include "Padding.h"
#include "RSA.h"
#include "RsaCalc.h"
#include "ZQPadding.h"
#include "rsa_openssl_peer.h"

using rsapeer::Bytes;
using rsapeer::KeyPair;
using rsapeer::OpensslFolder;
using rsapeer::generatePinKey;
using rsapeer::reversed;
using rsapeer::writeOpensslKey;

namespace {

// Counts up from first and wraps after 255. Starting at 1 with up to 255 bytes it contains no
// zero, so in the tests below it cannot be mistaken for a separator, wherever it stands in a
// block.
Bytes sequence(size_t n, unsigned char first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A null pointer with length 0 gives an empty result, which the signature test uses for the kind
// without a prefix.
Bytes prefixOf(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

Bytes toBytes(const ByteArray& a) { return Bytes(a.data(), a.data() + a.length()); }
ByteArray toArray(const Bytes& b) { return ByteArray(b.data(), static_cast<unsigned>(b.size())); }

// A type-1 block, big-endian: 00 01, fill 0xFF bytes, 00, then the body.
Bytes type1(size_t fill, const Bytes& body) { return concat({{0x00, 0x01}, Bytes(fill, 0xFF), {0x00}, body}); }

}  // namespace

// The RSA blocks are kept with the lowest byte first, the reverse of how PKCS#1 writes them. The
// caller puts the payload at the start of the buffer, and ZQ_AddPadding turns it round and builds
// the rest behind it.
TEST(ZQPadding, PinBlockHasItsLayoutAndStripsBack) {
  const Bytes payload = sequence(33);
  Bytes block(128, 0);
  std::copy(payload.begin(), payload.end(), block.begin());
  ZQ_AddPadding(block.data(), 33, 128, ZQ_PAD_PIN_BLOCK, nullptr, 0);

  // 33 bytes of payload, a zero separator, filler, and the block type 02 and 00 at the end. The
  // filler is 128 - 33 - 3 = 92 bytes, all 0x80, so the block can be compared as a whole.
  const Bytes expected = concat({reversed(payload), {0x00}, Bytes(92, 0x80), {0x02, 0x00}});
  EXPECT_EQ(block, expected);

  short length = 0;
  // Stripping works in place: the payload returns to the start of the same buffer in its original
  // order, with its size in length.
  ASSERT_EQ(ZQ_DelPadding(block.data(), 128, &length, ZQ_PAD_PIN_BLOCK), 0);
  EXPECT_EQ(length, 33);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 33), payload);
}

// ZQ_AddPadding is not asked for a result here, so a refusal shows only as an unchanged buffer.
// The limit is 128 - 3 bytes less the prefix: 125 for the PIN block, 128 - 3 - 15 = 110 for SHA-1
// and 128 - 3 - 19 = 106 for SHA-256.
TEST(ZQPadding, AddRefusesDataThatDoesNotFitAndIgnoresUnknownModes) {
  struct Case {
    short mode;
    short dataLength;
    bool padded;
  } cases[] = {
      {ZQ_PAD_PIN_BLOCK, 125, true},  // no filler at all
      {ZQ_PAD_PIN_BLOCK, 126, false},
      {ZQ_PAD_PIN_BLOCK, 500, false},
      {ZQ_PAD_SHA1, 110, true},
      {ZQ_PAD_SHA1, 111, false},
      {ZQ_PAD_SHA256, 106, true},
      {ZQ_PAD_SHA256, 107, false},
      {ZQ_PAD_PIN_BLOCK, -1, false},
      {0x2106, 20, false},
  };
  for (const Case& c : cases) {
    // 600 bytes, so that even the 500-byte case lies within the buffer; 0x5A makes a written byte
    // visible. The part from 128 on must stay as it was whether or not the block was padded.
    Bytes buffer(600, 0x5A);
    const Bytes before = buffer;
    ZQ_AddPadding(buffer.data(), c.dataLength, 128, c.mode, nullptr, 0);
    EXPECT_EQ(buffer != before, c.padded) << std::hex << c.mode << " " << std::dec << c.dataLength;
    EXPECT_EQ(Bytes(buffer.begin() + 128, buffer.end()), Bytes(before.begin() + 128, before.end()))
        << "nothing written past the block";
  }
}

// Each mode expects a digest of its own size; the raw type 1 mode adds no prefix and is given 36
// bytes, the size of MD5 and SHA-1 together.
TEST(ZQPadding, SignatureModesRoundTrip) {
  struct Case {
    short mode;
    size_t digestLength;
  } cases[] = {{ZQ_PAD_SHA1, 20},   {ZQ_PAD_MD5, 16},    {ZQ_PAD_MD2, 16},   {ZQ_PAD_TYPE1_RAW, 36},
               {ZQ_PAD_SHA256, 32}, {ZQ_PAD_SHA384, 48}, {ZQ_PAD_SHA512, 64}};
  for (const Case& c : cases) {
    const Bytes digest = sequence(c.digestLength, 0x30);
    Bytes block(128, 0);
    std::copy(digest.begin(), digest.end(), block.begin());
    ZQ_AddPadding(block.data(), static_cast<short>(c.digestLength), 128, c.mode, nullptr, 0);
    // The last two bytes are the first two of the PKCS#1 block, 00 01, because the block is stored
    // in reverse.
    EXPECT_EQ(block[127], 0x00);
    EXPECT_EQ(block[126], 0x01);
    short length = 0;
    ASSERT_EQ(ZQ_DelPadding(block.data(), 128, &length, c.mode), 0) << std::hex << c.mode;
    EXPECT_EQ(length, static_cast<short>(c.digestLength));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + length), digest);
  }
}

TEST(ZQPadding, DelAcceptsAndRefusesExactlyTheseBlocks) {
  const Bytes sha1 = prefixOf(SHA1OID, sizeof(SHA1OID));
  const Bytes md5 = prefixOf(MD5OID, sizeof(MD5OID));
  const Bytes md2 = prefixOf(MD2OID, sizeof(MD2OID));
  Bytes changedSha1 = sha1;
  // A single changed bit in the prefix must be enough for a refusal, so the prefix has to be
  // compared in full.
  changedSha1[6] ^= 1;
  // 128 bytes less 3 fixed ones, the 15-byte prefix and the 20-byte digest leave 90 of filler.
  // Index 10 lies within that filler, which runs from 2 to 91.
  Bytes badFiller = type1(128 - 3 - 15 - 20, concat({sha1, sequence(20)}));
  badFiller[10] = 0xFE;

  // Every row is a full block of 128 bytes written with the highest byte first. In PIN mode the
  // first zero after the type byte ends the filler, so "00 02 00" has an empty one. In SHA-1 mode
  // the separator must stand exactly 35 bytes before the end, with the prefix and digest behind
  // it.
  struct Case {
    const char* name;
    short mode;
    Bytes bigEndian;  // reversed before the call, as blocks travel
    int result;
    Bytes payload;
  } cases[] = {
      {"pin: no filler", ZQ_PAD_PIN_BLOCK, concat({{0x00, 0x02, 0x00}, sequence(125)}), 0, sequence(125)},
      {"pin: empty payload", ZQ_PAD_PIN_BLOCK, concat({{0x00, 0x02}, Bytes(125, 0x80), {0x00}}), 0, {}},
      {"pin: random filler is not examined", ZQ_PAD_PIN_BLOCK, concat({{0x00, 0x02}, sequence(100), {0x00}, sequence(25)}),
       0, sequence(25)},
      {"pin: no separator", ZQ_PAD_PIN_BLOCK, concat({{0x00, 0x02}, Bytes(126, 0x80)}), -1, {}},
      {"pin: block type 1", ZQ_PAD_PIN_BLOCK, concat({{0x00, 0x01}, Bytes(100, 0x80), {0x00}, sequence(25)}), -1, {}},
      {"pin: first byte not zero", ZQ_PAD_PIN_BLOCK, concat({{0x01, 0x02}, Bytes(100, 0x80), {0x00}, sequence(25)}),
       -1, {}},
      {"sha1: good", ZQ_PAD_SHA1, type1(90, concat({sha1, sequence(20)})), 0, sequence(20)},
      {"sha1: filler byte not 0xFF", ZQ_PAD_SHA1, badFiller, -1, {}},
      {"sha1: separator too far from the end", ZQ_PAD_SHA1, type1(89, concat({sha1, sequence(21)})), -1, {}},
      {"sha1: separator too near the end", ZQ_PAD_SHA1, type1(91, concat({sha1, sequence(19)})), -1, {}},
      {"sha1: changed prefix", ZQ_PAD_SHA1, type1(90, concat({changedSha1, sequence(20)})), -1, {}},
      {"sha1: no separator", ZQ_PAD_SHA1, concat({{0x00, 0x01}, Bytes(126, 0xFF)}), -1, {}},
      {"md2: its own prefix", ZQ_PAD_MD2, type1(91, concat({md2, sequence(16)})), 0, sequence(16)},
      {"md2: the md5 prefix", ZQ_PAD_MD2, type1(91, concat({md5, sequence(16)})), -1, {}},
      {"md5: its own prefix", ZQ_PAD_MD5, type1(91, concat({md5, sequence(16)})), 0, sequence(16)},
      {"raw type 1: nine 0xFF", ZQ_PAD_TYPE1_RAW, type1(9, sequence(116)), 0, sequence(116)},
      {"raw type 1: eight 0xFF", ZQ_PAD_TYPE1_RAW, type1(8, sequence(117)), -1, {}},
      {"pkcs5 mode is not removable", ZQ_PAD_PKCS5_8, concat({{0x00, 0x02, 0x00}, sequence(125)}), -1, {}},
  };
  for (const Case& c : cases) {
    // A row that does not add up to 128 bytes would test something other than its name says, so
    // the test stops there.
    ASSERT_EQ(c.bigEndian.size(), 128u) << c.name;
    Bytes block = reversed(c.bigEndian);
    short length = -7;
    EXPECT_EQ(ZQ_DelPadding(block.data(), 128, &length, c.mode), c.result) << c.name;
    // length and the block's content are checked for accepted blocks only; after a refusal callers
    // should go by the result alone.
    if (c.result == 0) {
      EXPECT_EQ(length, static_cast<short>(c.payload.size())) << c.name;
      EXPECT_EQ(Bytes(block.begin(), block.begin() + length), c.payload) << c.name;
    }
  }
  short length = 0;
  EXPECT_EQ(ZQ_DelPadding(nullptr, 128, &length, ZQ_PAD_PIN_BLOCK), -1);
}

// These modes get block length 0, so the pad size comes from the mode itself: 8 or 16. 13 bytes
// need 3 more to reach 16, and 16 bytes, already aligned, get a whole extra block.
TEST(ZQPadding, BlockCipherModesAppendTheirPad) {
  struct Case {
    short mode;
    short dataLength;
    Bytes pad;
  } cases[] = {
      {ZQ_PAD_PKCS5_8, 13, Bytes(3, 0x03)},
      {ZQ_PAD_PKCS5_8, 16, Bytes(8, 0x08)},
      {ZQ_PAD_PKCS7_16, 16, Bytes(16, 0x10)},
      {ZQ_PAD_PKCS7_16, 1, Bytes(15, 0x0F)},
  };
  for (const Case& c : cases) {
    // Room for the data, the longest pad of 16 and 4 more bytes, so the byte just behind the pad
    // can be checked for an overrun.
    Bytes buffer(c.dataLength + 16 + 4, 0xEE);
    ZQ_AddPadding(buffer.data(), c.dataLength, 0, c.mode, nullptr, 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.dataLength), Bytes(c.dataLength, 0xEE));
    EXPECT_EQ(Bytes(buffer.begin() + c.dataLength, buffer.begin() + c.dataLength + c.pad.size()), c.pad);
    EXPECT_EQ(buffer[c.dataLength + c.pad.size()], 0xEE);
  }
}

TEST(ZQPadding, ByteRevReversesInPlace) {
  // Covers nothing to do, a single byte, an odd length with a middle byte that stays, and a full
  // RSA block.
  for (size_t n : {0u, 1u, 2u, 3u, 128u}) {
    Bytes b = sequence(n);
    ZQ_ByteRev(b.data(), n);
    EXPECT_EQ(b, reversed(sequence(n)));
  }
}

// A pad is added even to aligned or empty data: 8 bytes get eight 08, and 0 bytes with block 16
// get sixteen 10. Removal relies on that, because it reads the pad size from the last byte.
TEST(BlockPadding, Pkcs5AddsAndRemovesExactlyItsPad) {
  struct AddCase {
    size_t length;
    int block;
    Bytes pad;
  } adds[] = {{8, 8, Bytes(8, 0x08)}, {5, 8, Bytes(3, 0x03)}, {0, 16, Bytes(16, 0x10)}, {17, 16, Bytes(15, 0x0F)}};
  for (const AddCase& c : adds) {
    const Bytes data = sequence(c.length);
    ByteArray padded = Padding::doPKCS5Padding(toArray(data), c.block);
    EXPECT_EQ(toBytes(padded), concat({data, c.pad}));
    // Removal shortens the array it is given, so padded holds the plain data afterwards.
    EXPECT_TRUE(Padding::removePKCS5Padding(padded, c.block));
    EXPECT_EQ(toBytes(padded), data);
  }

  // The last byte must be from 1 to the block length, every byte of the pad must have that value,
  // and the total must be a multiple of the block. The last row ends in a valid 01 but has 9
  // bytes. A refused array keeps its content.
  struct RemoveCase {
    const char* name;
    Bytes data;
  } refused[] = {
      {"empty", {}},
      {"last byte 0", concat({sequence(7), {0x00}})},
      {"last byte above the block", concat({sequence(7), {0x09}})},
      {"tail 03 02 03", concat({sequence(5), {0x03, 0x02, 0x03}})},
      {"not a multiple of the block", concat({sequence(8), {0x01}})},
  };
  for (const RemoveCase& c : refused) {
    ByteArray data = toArray(c.data);
    EXPECT_FALSE(Padding::removePKCS5Padding(data, 8)) << c.name;
    EXPECT_EQ(toBytes(data), c.data) << c.name << ": unchanged";
  }
}

// The pad is one 0x80 and then zeros up to the next block border. 7 bytes need just the 0x80, 13
// get two zeros as well, and 8 get a whole block, so there is always an 0x80 to search for from
// the end.
TEST(BlockPadding, PbocAddsAndRemovesItsPad) {
  struct Case {
    size_t length;
    Bytes pad;
  } cases[] = {{7, {0x80}}, {13, {0x80, 0x00, 0x00}}, {8, concat({{0x80}, Bytes(7, 0x00)})}};
  for (const Case& c : cases) {
    const Bytes data = sequence(c.length);
    ByteArray padded = Padding::doPBOCPadding(toArray(data), 8);
    EXPECT_EQ(toBytes(padded), concat({data, c.pad}));
    EXPECT_TRUE(Padding::removePBOCPadding(padded, 8));
    EXPECT_EQ(toBytes(padded), data);
  }
  // Going back over the zeros must end at an 0x80 within one block. The second row has 0x80 and
  // eight zeros, a pad of 9 bytes where 8 is the most that can be added.
  struct Refused {
    const char* name;
    Bytes data;
  } refused[] = {
      {"no 0x80", Bytes(8, 0x00)},
      {"pad longer than the block", concat({{0x80}, Bytes(8, 0x00)})},
  };
  for (const Refused& c : refused) {
    ByteArray data = toArray(c.data);
    EXPECT_FALSE(Padding::removePBOCPadding(data, 8)) << c.name;
    EXPECT_EQ(toBytes(data), c.data) << c.name;
  }
}

// PKCS#1 type 2 needs 3 fixed bytes and at least 8 of filler, so 128 - 11 = 117 and 256 - 11 = 245
// bytes still fit, and one more does not. Empty data is refused, and so is a key length of 100,
// although 16 bytes would fit there.
TEST(RsaPadding, EncryptionBlockLimitsAndLayout) {
  struct Case {
    size_t dataLength;
    int keyLength;
    bool ok;
  } cases[] = {{117, 128, true}, {118, 128, false}, {0, 128, false}, {245, 256, true}, {246, 256, false}, {16, 100, false}};
  for (const Case& c : cases) {
    const Bytes data = sequence(c.dataLength);
    ByteArray out("untouched");
    EXPECT_EQ(Padding::paddingForRsaPubKeyEnc(toArray(data), c.keyLength, out), c.ok) << c.dataLength;
    if (!c.ok) {
      // On refusal the output keeps what the caller had in it.
      EXPECT_EQ(toBytes(out), toBytes(ByteArray("untouched")));
      continue;
    }
    // The block comes out with the lowest byte first, so it is turned round to check it in PKCS#1
    // order.
    const Bytes block = reversed(toBytes(out));
    ASSERT_EQ(block.size(), static_cast<size_t>(c.keyLength));
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // For 117 bytes in 128 this is exactly the minimum of 8.
    const size_t filler = c.keyLength - c.dataLength - 3;
    // A zero in the filler would be taken for the separator when the block is parsed, and the
    // payload would start too early.
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + 2 + filler, 0x00), 0);
    EXPECT_EQ(block[2 + filler], 0x00);
    EXPECT_EQ(Bytes(block.begin() + 3 + filler, block.end()), data);

    ByteArray back;
    EXPECT_TRUE(Padding::removePaddingForRsaPrvKeyDec(out, c.keyLength, back));
    EXPECT_EQ(toBytes(back), data);
  }
}

// The payload begins after the first zero behind 00 02, so it can have any size down to 0. The
// block must be as long as the key, must have type 2 and must contain a separator.
TEST(RsaPadding, DecryptionBlockParsing) {
  struct Case {
    const char* name;
    Bytes bigEndian;
    int keyLength;
    bool ok;
    Bytes payload;
  } cases[] = {
      {"good", concat({{0x00, 0x02}, Bytes(10, 0x33), {0x00}, sequence(115)}), 128, true, sequence(115)},
      {"empty payload", concat({{0x00, 0x02}, Bytes(125, 0x33), {0x00}}), 128, true, {}},
      {"filler of zero bytes", concat({{0x00, 0x02, 0x00}, sequence(125)}), 128, true, sequence(125)},
      {"wrong key length", concat({{0x00, 0x02, 0x00}, sequence(125)}), 256, false, {}},
      {"type 1", concat({{0x00, 0x01}, Bytes(10, 0xFF), {0x00}, sequence(115)}), 128, false, {}},
      {"no separator", concat({{0x00, 0x02}, Bytes(126, 0x33)}), 128, false, {}},
  };
  for (const Case& c : cases) {
    ByteArray out("untouched");
    EXPECT_EQ(Padding::removePaddingForRsaPrvKeyDec(toArray(reversed(c.bigEndian)), c.keyLength, out), c.ok) << c.name;
    // The output is written only when the block is accepted, so a caller cannot take a half-parsed
    // payload for a result.
    EXPECT_EQ(toBytes(out), c.ok ? c.payload : toBytes(ByteArray("untouched"))) << c.name;
  }
  // The block and the output may be the same string.
  ByteArray same = toArray(reversed(concat({{0x00, 0x02}, Bytes(10, 0x33), {0x00}, sequence(115)})));
  // Here output and input are one object, so the function must not clear or overwrite the output
  // before it has finished reading the block.
  EXPECT_TRUE(Padding::removePaddingForRsaPrvKeyDec(same, 128, same));
  EXPECT_EQ(toBytes(same), sequence(115));
}

// The digest size has to match the hash kind, and both the kind and the key length have to be
// known ones. The filler takes what is left: 128 - 3 - 15 - 20 = 90 for SHA-1, and 256 - 3 - 19 -
// 64 = 170 for SHA-512.
TEST(RsaPadding, SignatureBlockChecks) {
  struct Case {
    const char* name;
    int hashKind;
    size_t digestLength;
    int keyLength;
    bool ok;
    size_t fill;
    // Null for the MD5 and SHA-1 pair, which is signed without a DigestInfo prefix, leaving 128 -
    // 3 - 36 = 89 bytes of filler.
    const unsigned char* prefix;
    size_t prefixLength;
  } cases[] = {
      {"sha1", Padding::kHashSha1, 20, 128, true, 90, SHA1OID, sizeof(SHA1OID)},
      {"sha1 with 32 bytes", Padding::kHashSha1, 32, 128, false, 0, nullptr, 0},
      {"md5+sha1", Padding::kHashMd5Sha1, 36, 128, true, 89, nullptr, 0},
      {"sha512 in 256", Padding::kHashSha512, 64, 256, true, 170, SHA512OID, sizeof(SHA512OID)},
      {"unknown kind", 53, 32, 128, false, 0, nullptr, 0},
      {"empty digest", Padding::kHashSha256, 0, 128, false, 0, nullptr, 0},
      {"bad key length", Padding::kHashSha256, 32, 64, false, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    const Bytes digest = sequence(c.digestLength);
    ByteArray out("untouched");
    EXPECT_EQ(Padding::paddingForRsaSignature(toArray(digest), c.hashKind, c.keyLength, out), c.ok) << c.name;
    if (!c.ok) continue;
    // prefixOf is called only for accepted rows, where the prefix pointer and its length belong
    // together.
    const Bytes expected = type1(c.fill, concat({prefixOf(c.prefix, c.prefixLength), digest}));
    EXPECT_EQ(reversed(toBytes(out)), expected) << c.name;
  }
}

// The type-2 blocks are the wire format the openssl peer must read, and the
// signature blocks must verify as PKCS#1 v1.5 signatures.
TEST(RsaPadding, BlocksInteroperateWithOpensslPkcs1) {
  KeyPair k(1024);
  generatePinKey(k);
  OpensslFolder f;
  ASSERT_TRUE(writeOpensslKey(f, k));
  // The RSA functions take their numbers with the lowest byte first, while the key pair keeps the
  // modulus the other way round.
  Bytes modulusLe = reversed(k.pubN);
  // The exponent is passed as the bytes of this integer, which are in the expected order on a
  // little-endian machine. pubRef only points to it and to modulusLe, so both must live as long as
  // pubRef is used.
  unsigned exponent = 65537;
  RSAPublicKeyRef pubRef{1024, modulusLe.data(), reinterpret_cast<unsigned char*>(&exponent)};
  // pkeyutl uses PKCS#1 v1.5 padding for RSA unless told otherwise. The file names are fixed, so
  // one command string serves both rounds of the loop.
  const std::string decrypt = "pkeyutl -decrypt -inkey '" + f.path("key.pem") + "' -in '" + f.path("enc.bin") +
                              "' -out '" + f.path("dec.bin") + "'";

  // Our PIN block (0x2105) and our type-2 block, enciphered by us, deciphered by openssl.
  const Bytes pin = sequence(33, 0x41);
  // ZQ_AddPadding works in the caller's buffer, so this needs the full 128 bytes with the PIN at
  // the front; the Padding function builds its block in a separate output.
  Bytes pinBlock(128, 0);
  std::copy(pin.begin(), pin.end(), pinBlock.begin());
  ZQ_AddPadding(pinBlock.data(), 33, 128, ZQ_PAD_PIN_BLOCK, nullptr, 0);
  ByteArray typeTwo;
  ASSERT_TRUE(Padding::paddingForRsaPubKeyEnc(toArray(sequence(100)), 128, typeTwo));
  for (const Bytes& blockLe : {pinBlock, toBytes(typeTwo)}) {
    Bytes in = blockLe, cipherLe(128);
    // length goes in by address, so it is set again for each round instead of reusing what the
    // last call left there.
    unsigned length = 128;
    ASSERT_EQ(RSA_PublicKeyCalc(&pubRef, in.data(), 128, cipherLe.data(), &length), 0);
    // Files for openssl hold the number with the highest byte first, so each cipher text and
    // signature is reversed on its way out, and openssl's cipher text on its way in.
    f.write("enc.bin", reversed(cipherLe));
    ASSERT_EQ(f.run(decrypt), 0);
    const Bytes plain = f.read("dec.bin");
    // The loop does not know which of the two blocks it is on, so either plain text is accepted.
    EXPECT_TRUE(plain == pin || plain == sequence(100));
  }

  // openssl's PKCS#1 encryption, deciphered and stripped by us.
  f.write("msg.bin", pin);
  ASSERT_EQ(f.run("pkeyutl -encrypt -pubin -inkey '" + f.path("pub.pem") + "' -in '" + f.path("msg.bin") + "' -out '" +
                  f.path("enc.bin") + "'"),
            0);
  Bytes cipherLe = reversed(f.read("enc.bin")), plainLe(128);
  unsigned length = 128;
  RSAPrivateKeyRef privRef = k.priv;
  // The private operation leaves the padding in place, and the output is the whole 128-byte block.
  // That is why both strip functions can be tried on the same result.
  ASSERT_EQ(RSA_PrivateKeyCalcForPin(&privRef, cipherLe.data(), 128, plainLe.data(), &length), 0);
  ByteArray stripped;
  ASSERT_TRUE(Padding::removePaddingForRsaPrvKeyDec(toArray(plainLe), 128, stripped));
  EXPECT_EQ(toBytes(stripped), pin);
  // ZQ_DelPadding changes the buffer it is given, so it works on a copy. openssl's filler is
  // random, which this mode must accept although our own PIN blocks use 0x80 throughout.
  Bytes pinCopy = plainLe;
  short pinLength = 0;
  ASSERT_EQ(ZQ_DelPadding(pinCopy.data(), 128, &pinLength, ZQ_PAD_PIN_BLOCK), 0);
  EXPECT_EQ(Bytes(pinCopy.begin(), pinCopy.begin() + pinLength), pin);

  // A SHA-256 signature block put through the private operation verifies.
  const Bytes message = sequence(200);
  f.write("data.bin", message);
  // -binary gives the 32 raw bytes of the digest, the size that kHashSha256 requires, and not hex
  // text.
  ASSERT_EQ(f.run("dgst -sha256 -binary -out '" + f.path("digest.bin") + "' '" + f.path("data.bin") + "'"), 0);
  ByteArray signatureBlock;
  ASSERT_TRUE(Padding::paddingForRsaSignature(toArray(f.read("digest.bin")), Padding::kHashSha256, 128, signatureBlock));
  Bytes blockLe = toBytes(signatureBlock), signatureLe(128);
  // Signing is the same private operation, applied to the padded block instead of a cipher text.
  // length still holds the size from the earlier call.
  ASSERT_EQ(RSA_PrivateKeyCalcForPin(&privRef, blockLe.data(), 128, signatureLe.data(), &length), 0);
  f.write("sig.bin", reversed(signatureLe));
  std::string out;
  // openssl hashes data.bin itself and checks filler, prefix and digest of the recovered block, so
  // a mistake in the layout or the byte order makes it fail. Its output is kept to explain a
  // failure.
  EXPECT_EQ(f.run("dgst -sha256 -verify '" + f.path("pub.pem") + "' -signature '" + f.path("sig.bin") + "' '" +
                      f.path("data.bin") + "'",
                  &out),
            0)
      << out;
}
