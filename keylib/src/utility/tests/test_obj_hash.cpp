// Software hash objects behind CObjHashBase, and the SM2 Z helper they use.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ObjHash.h"
#include "SoftSM.h"
#include "SoftSM3.h"
#include "published_vectors.h"
#include "CryptoPeer.h"

namespace {

using peer::Bytes;


// One row per hash class. make returns a new object that the caller owns; the tests put it
// straight into a unique_ptr to the base class.
struct HashKind {
  const char* name;  // libcrypto name, as in the published table
  std::function<CObjHashBase*()> make;
  int digestLength;
};

const HashKind kKinds[] = {
    {"MD5", [] { return new CObjMd5; }, 16},       {"SHA1", [] { return new CObjSha1; }, 20},
    {"SHA256", [] { return new CObjSha256; }, 32}, {"SHA384", [] { return new CObjSha384; }, 48},
    {"SHA512", [] { return new CObjSha512; }, 64}, {"SM3", [] { return new CObjSm3; }, 32},
};

TEST(ObjHash, PublishedAbcDigestsThroughTheBaseClass) {
  for (const auto& kind : kKinds) {
    std::unique_ptr<CObjHashBase> h(kind.make());
    EXPECT_EQ(h->getDigestLen(), kind.digestLength) << kind.name;
    // A null key and id with length zero select the plain digest. CObjSm3 is the class that is
    // also tested with a key and an id.
    h->init(nullptr, nullptr, 0);
    ByteArrayBuffer out;
    h->hash(ByteArray("abc"), out);
    const char* expected = "";
    for (const auto& v : vectors::kAbcDigests)
      if (std::strcmp(v.name, kind.name) == 0) expected = v.abc;
    EXPECT_EQ(testsupport::ToHex(out), expected) << kind.name;
  }
}

// Random data in uneven pieces, against libcrypto; init restarts the digest.
TEST(ObjHash, SplitUpdatesMatchLibcrypto) {
  // The fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 rng(41);
  for (const auto& kind : kKinds) {
    std::unique_ptr<CObjHashBase> h(kind.make());
    // 63, 64 and 65 lie around the 64-byte block, and 128 is one block of SHA-384 and SHA-512. For
    // those two, 111 bytes plus the 0x80 byte and the 16-byte length fill a block exactly, while
    // 112 need a second one.
    for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 111u, 112u, 128u, 1500u}) {
      const Bytes data = peer::randomBytes(rng, length);
      // The same object serves all nine lengths, so init must clear whatever the previous digest
      // left behind.
      h->init(nullptr, nullptr, 0);
      // 37 divides neither 64 nor 128, so pieces straddle block borders: 65 bytes arrive as 37 and
      // 28. For length 0 no update is made at all, and the final call must still give the digest
      // of the empty message.
      for (std::size_t i = 0; i < length; i += 37) {
        const std::size_t n = std::min<std::size_t>(37, length - i);
        h->hashUpdate(ByteArray(data.data() + i, static_cast<unsigned>(n)));
      }
      ByteArrayBuffer out;
      // hashFinal must replace the buffer's content; if it appended, this text would stand before
      // the digest.
      out.append(ByteArray("old content"));
      h->hashFinal(out);
      EXPECT_EQ(testsupport::ToHex(out), testsupport::ToHex(peer::digest(kind.name, data))) << kind.name << " length " << length;
    }
  }
}

// The buffer is one byte smaller than the digest. The result is neither a shortened digest nor the
// old "x" but length 0, which is how a caller can notice the failure.
TEST(ObjHash, FinalIntoABufferWithoutRoomLeavesItEmpty) {
  for (const auto& kind : kKinds) {
    std::unique_ptr<CObjHashBase> h(kind.make());
    h->init(nullptr, nullptr, 0);
    ByteArrayBuffer small(static_cast<unsigned>(kind.digestLength - 1));
    small.append(ByteArray("x"));
    h->hash(ByteArray("abc"), small);
    EXPECT_EQ(small.length(), 0u) << kind.name;
  }
}

// The signing example of the SM2 standard on the recommended curve.
const char* kPublicX = "09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020";
const char* kPublicY = "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13";
// Z is the SM3 digest over the id's bit length, the id, the curve parameters and the public key.
// The value below, e, is SM3 over Z followed by the message, and it is what gets signed.
const char* kZ = "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3";
const char* kE = "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640";

ECCPUBLICKEYBLOB exampleBlob() {
  ECCPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  const Bytes x = testsupport::FromHex(kPublicX), y = testsupport::FromHex(kPublicY);
  // The coordinate fields are wider than 256 bits need, so the 32 bytes go in at offset 32,
  // right-aligned, with the zeros from memset before them.
  std::memcpy(blob.XCoordinate + 32, x.data(), 32);
  std::memcpy(blob.YCoordinate + 32, y.data(), 32);
  return blob;
}

TEST(ObjHash, Sm3WithIdAndKeyDigestsZThenTheMessage) {
  ECCPUBLICKEYBLOB blob = exampleBlob();
  // The array has 17 bytes because of the terminator; length 16 keeps that zero out of the digest.
  unsigned char id[] = "1234567812345678";

  unsigned char z[32];
  ASSERT_EQ(SoftSM_GetZ(id, 16, &blob, z), 0);
  EXPECT_EQ(testsupport::ToHex(z, 32), kZ);

  CObjSm3 sm3;
  // With key, id and length all given, init feeds Z into the digest first, so hashing the message
  // alone yields e.
  sm3.init(&blob, id, 16);
  ByteArrayBuffer out;
  sm3.hash(ByteArray("message digest"), out);
  EXPECT_EQ(testsupport::ToHex(out), kE);

  // The same as the C-style pre-hash functions over the same coordinates.
  Bytes x = testsupport::FromHex(kPublicX), y = testsupport::FromHex(kPublicY);
  unsigned char z2[32], e2[32];
  unsigned char message[] = "message digest";
  // These functions take the bare 32-byte coordinates instead of the blob. The message length 14
  // again leaves out the terminator.
  ASSERT_EQ(SM2_Get_Z(id, 16, x.data(), y.data(), z2), 0);
  ASSERT_EQ(SM2_Get_E(z2, message, 14, e2), 0);
  EXPECT_EQ(testsupport::ToHex(out), testsupport::ToHex(e2, 32));
}

TEST(ObjHash, Sm3WithoutACompleteIdAndKeyIsPlainSm3) {
  ECCPUBLICKEYBLOB blob = exampleBlob();
  unsigned char id[] = "1234567812345678";
  struct Case {
    const char* name;
    void* key;
    unsigned char* id;
    unsigned idLength;
  };
  // Each row lacks exactly one of the three inputs. init reports nothing in that case: the object
  // simply works as plain SM3, so a caller who forgets the id gets a digest without Z.
  const Case cases[] = {
      {"zero id length", &blob, id, 0},
      {"no key", nullptr, id, 16},
      {"no id", &blob, nullptr, 16},
  };
  for (const auto& c : cases) {
    CObjSm3 sm3;
    sm3.init(c.key, c.id, c.idLength);
    ByteArrayBuffer out;
    sm3.hash(ByteArray("abc"), out);
    EXPECT_EQ(testsupport::ToHex(out), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0") << c.name;
  }
}

TEST(SoftSmHelpers, GetZRefusesNullsAndUsesTheRightAlignedCoordinates) {
  ECCPUBLICKEYBLOB blob = exampleBlob();
  unsigned char id[] = "1234567812345678";
  unsigned char z[32];
  // A null id or key is refused with -1, unlike CObjSm3, which falls back to the plain digest.
  EXPECT_EQ(SoftSM_GetZ(nullptr, 16, &blob, z), -1);
  EXPECT_EQ(SoftSM_GetZ(id, 16, nullptr, z), -1);
  // Bytes before the right-aligned 32 are not part of the coordinate.
  std::memset(blob.XCoordinate, 0xEE, 32);
  std::memset(blob.YCoordinate, 0xEE, 32);
  // The filler bytes changed but Z must not. Hashing the whole coordinate field would give a
  // different value.
  ASSERT_EQ(SoftSM_GetZ(id, 16, &blob, z), 0);
  EXPECT_EQ(testsupport::ToHex(z, 32), kZ);
}

TEST(SoftSmHelpers, ReverseInPlaceOrIntoACopy) {
  struct Case {
    Bytes in;
    Bytes reversed;
  };
  // Odd and even lengths, since with three bytes the middle one has to stay in place.
  const Case cases[] = {{{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}};
  for (const auto& c : cases) {
    Bytes inPlace = c.in;
    R(inPlace.data(), static_cast<int>(inPlace.size()), nullptr);
    EXPECT_EQ(inPlace, c.reversed);
    Bytes source = c.in, copy(c.in.size(), 0);
    R(source.data(), static_cast<int>(source.size()), copy.data());
    EXPECT_EQ(copy, c.reversed);
    // Given a separate destination, the source must stay as it was.
    EXPECT_EQ(source, c.in);
  }
}

}  // namespace
