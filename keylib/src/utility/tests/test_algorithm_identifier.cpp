// Algorithm identifiers and public-key information: both writers, the
// parser (with and without parameters) and the dotted OID text.

#include <gtest/gtest.h>

#include "AlgorithmIdentifier.h"
#include "der_test_peer.h"

using dertest::hex;
using dertest::ToSpacedHex;

namespace {

// Holds the whole OID element, tag 06 and length 09 included. The writers' output carries that
// header once, so passing the element in this form does not wrap it a second time.
const char kRsaOidElement[] = "06 09 2A 86 48 86 F7 0D 01 01 01";

}  // namespace

// Without an OID both writers return an empty result instead of a SEQUENCE that holds parameters
// alone. The parameters themselves start out as the DER NULL, 05 00.
TEST(AlgorithmIdentifierWriters, DefaultHasNothingToWrite) {
  AlgorithmIdentifier algorithm;
  EXPECT_TRUE(algorithm.make().isEmpty());
  EXPECT_TRUE(algorithm.Encode().empty());
  EXPECT_EQ(ToSpacedHex(algorithm.getParameters()), "05 00");
}

TEST(AlgorithmIdentifierWriters, OidElementWithAndWithoutParameters) {
  AlgorithmIdentifier algorithm;
  algorithm.setAlgorithmOID(hex(kRsaOidElement));
  EXPECT_EQ(ToSpacedHex(algorithm.make()), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
  EXPECT_EQ(ToSpacedHex(algorithm.Encode()), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");

  // Empty parameters separate the two writers. make() leaves them out, so the body is the 11-byte
  // OID element (0B), while Encode() writes a NULL in their place and the body is 13 bytes (0D).
  algorithm.setParameters(ByteArray());
  EXPECT_EQ(ToSpacedHex(algorithm.make()), "30 0B 06 09 2A 86 48 86 F7 0D 01 01 01");
  EXPECT_EQ(ToSpacedHex(algorithm.Encode()), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
}

// A body above 127 bytes needs the long form of the DER length. make() then returns an empty
// array, so a caller with large parameters has to use Encode().
TEST(AlgorithmIdentifierWriters, LongBodyOnlyThroughTheVectorWriter) {
  AlgorithmIdentifier algorithm;
  algorithm.setAlgorithmOID(hex(kRsaOidElement));
  // Builds a well-formed OCTET STRING: 04, length 7F, then 127 bytes, 129 in all. With the 11-byte
  // OID element the body is 140 bytes, which is 8C and is written as 81 8C.
  algorithm.setParameters(ByteArray(static_cast<unsigned char>(0x04), 1) + ByteArray(static_cast<unsigned char>(0x7F), 1) +
                          ByteArray(static_cast<unsigned char>(0xEE), 127));
  EXPECT_TRUE(algorithm.make().isEmpty());
  ByteVector encoded = algorithm.Encode();
  // An assertion is needed here, because the next line takes iterators three bytes into the vector
  // and would run past the end of a shorter one.
  ASSERT_GE(encoded.size(), 3u);
  EXPECT_EQ(ToSpacedHex(ByteVector(encoded.begin(), encoded.begin() + 3)), "30 81 8C");
  EXPECT_EQ(encoded.size(), 3u + 11 + 129);
}

// The OID comes back as bare content without 06 and its length. The parameters keep their whole
// element, so they can be written back unchanged.
TEST(AlgorithmIdentifierParse, OidWithParametersAndOidAlone) {
  struct Case {
    const char* der;
    const char* oid;
    const char* parameters;
    const char* dotted;
  } cases[] = {
      {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00", "2A 86 48 86 F7 0D 01 01 05", "05 00", "1.2.840.113549.1.1.5"},
      {"30 0B 06 09 2A 86 48 86 F7 0D 01 01 05", "2A 86 48 86 F7 0D 01 01 05", "", "1.2.840.113549.1.1.5"},
      {"30 0A 06 08 2A 81 1C CF 55 01 83 75", "2A 81 1C CF 55 01 83 75", "", "1.2.156.10197.1.501"},
      {"30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07", "2A 86 48 CE 3D 02 01",
       "06 08 2A 86 48 CE 3D 03 01 07", "1.2.840.10045.2.1"},
  };
  for (const Case& c : cases) {
    AlgorithmIdentifier algorithm;
    ASSERT_EQ(algorithm.parse(dertest::item(hex(c.der))), 1) << c.der;
    EXPECT_EQ(ToSpacedHex(algorithm.getAlgorithmOID()), c.oid);
    // For the rows without parameters this expects an empty string, so parse() must replace the
    // default 05 00; if it stayed, make() would add two bytes that were not in the input.
    EXPECT_EQ(ToSpacedHex(algorithm.getParameters()), c.parameters);
    // The first octet packs two arcs: 2A is 42 = 40 * 1 + 2, giving 1.2. Later arcs use seven bits
    // per octet, so 86 48 is 6 * 128 + 72 = 840.
    EXPECT_EQ(dertest::toString(algorithm.getAlgorithmOIDString()), c.dotted);
    // A parsed identifier writes back the bytes it was read from.
    EXPECT_EQ(ToSpacedHex(algorithm.make()), c.der);
  }
}

// The outer lengths match their bodies in these rows, so the refusal has to come from the tag or
// from the elements inside. The last row ends in a lone tag 05 with no length octet.
TEST(AlgorithmIdentifierParse, RefusedShapes) {
  const char* cases[] = {
      "31 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00",           // a SET
      "30 00",                                                  // nothing inside
      "30 0F 06 09 2A 86 48 86 F7 0D 01 01 05 05 00 05 00",     // three elements
      "30 0C 06 09 2A 86 48 86 F7 0D 01 01 05 05",              // value not a sequence of elements
  };
  for (const char* der : cases) {
    AlgorithmIdentifier algorithm;
    // The marker value shows that a refused parse leaves the object as it was: the OID must still
    // read 01 afterwards.
    algorithm.setAlgorithmOID(hex("01"));
    EXPECT_EQ(algorithm.parse(dertest::item(hex(der))), 0) << der;
    EXPECT_EQ(ToSpacedHex(algorithm.getAlgorithmOID()), "01");
  }
}

TEST(AlgorithmIdentifierTable, SignatureAlgorithms) {
  struct Case {
    int algo;
    const char* oid;
  } cases[] = {
      {0, "2A 86 48 86 F7 0D 01 01 01"}, {1, "2A 86 48 86 F7 0D 01 01 05"}, {2, "2A 86 48 86 F7 0D 01 01 02"},
      {3, "2A 86 48 86 F7 0D 01 01 03"}, {4, "2A 86 48 86 F7 0D 01 01 04"}, {5, "2A 81 1C CF 55 01 82 2D"},
      {6, ""},                           {7, ""},
  };
  for (const Case& c : cases) {
    // The table holds plain integers so that values with no OID, 6 and 7, can be cast and passed
    // in as well.
    SignatureAlgo algo = static_cast<SignatureAlgo>(c.algo);
    EXPECT_EQ(ToSpacedHex(AlgorithmIdentifier::getSignatureOID(algo)), c.oid) << c.algo;
    AlgorithmIdentifier algorithm;
    algorithm.setAlgorithmOID(hex("AA"));
    // The first character of the expected text picks the outcome: a filled row must return 1 and
    // replace the OID, an empty row must return 0 and keep the marker AA.
    EXPECT_EQ(algorithm.setAlgorithm(algo), *c.oid ? 1 : 0) << c.algo;
    EXPECT_EQ(ToSpacedHex(algorithm.getAlgorithmOID()), *c.oid ? c.oid : "AA") << c.algo;
  }
}

// Input is OID content without its header. 55 is 85 = 40 * 2 + 5, hence 2.5, and 82 2D is 2 * 128
// + 45 = 301. An arc of three octets such as 86 F7 0D is converted, one of four gives empty text.
TEST(AlgorithmIdentifierText, DottedOid) {
  struct Case {
    const char* oid;
    const char* text;
  } cases[] = {
      {"2A 03", ""},
      {"2A 86 48", "1.2.840"},
      {"2A 86 48 86 F7 0D 01 01 05", "1.2.840.113549.1.1.5"},
      {"2A 81 1C CF 55 01 82 2D", "1.2.156.10197.1.301"},
      {"55 04 03", "2.5.4.3"},
      {"2A 81 81 81 01", ""},  // a four-octet arc
      {"2A 86", ""},           // cut off inside an arc
  };
  for (const Case& c : cases) {
    AlgorithmIdentifier algorithm;
    algorithm.setAlgorithmOID(hex(c.oid));
    EXPECT_EQ(dertest::toString(algorithm.getAlgorithmOIDString()), c.text) << c.oid;
  }
}

TEST(SubjectPublicKeyInfo, RsaKeyFromModulus) {
  // The first byte C1 has its top bit set, so the DER INTEGER needs a leading 00 to stay positive.
  // That makes 129 content bytes and explains 02 81 81 00 C1 below.
  ByteArray modulus = hex("C1") + ByteArray(static_cast<unsigned char>(0x5A), 127);
  SubjectPublicKeyInfo info;
  info.setPublicKey(modulus);
  ByteArray key = info.getPublicKey().getValue();
  EXPECT_EQ(ToSpacedHex(key.left(8)), "30 81 89 02 81 81 00 C1");
  EXPECT_EQ(ToSpacedHex(key.right(5)), "02 03 01 00 01");
  // Sequence header 3, modulus header 3, modulus 129 and exponent element 5 add up to 140. The
  // body is 137 bytes, which is the 89 in the header.
  EXPECT_EQ(key.length(), 3u + 3 + 129 + 5);
  // A key alone is not enough: until an algorithm identifier is set, both writers return nothing.
  EXPECT_TRUE(info.Encode().empty());
  EXPECT_TRUE(info.make().isEmpty());

  AlgorithmIdentifier rsa;
  rsa.setAlgorithmOID(hex(kRsaOidElement));
  info.setAlgorithmIdentifier(rsa);
  EXPECT_EQ(ToSpacedHex(info.make()), ToSpacedHex(info.Encode()));
  // Here make() does write a long length. The 15-byte algorithm plus the 144-byte BIT STRING
  // (header 3, unused-bits octet 1, key 140) is 159, or 9F.
  EXPECT_EQ(ToSpacedHex(info.make().left(4)), "30 81 9F 30");
}

TEST(SubjectPublicKeyInfo, ParseAndWriteBackBothWays) {
  // The pieces join into one string whose spacing must match the ToSpacedHex output exactly,
  // because it is also the expected text. The outer 59 is 89 = 21 bytes of algorithm + 68 of BIT
  // STRING.
  const char* ec =
      "30 59 30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 81 1C CF 55 01 82 2D 03 42 00 04"
      " 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11"
      " 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22";
  SubjectPublicKeyInfo info;
  ASSERT_EQ(info.parse(dertest::item(hex(ec))), 1);
  EXPECT_EQ(ToSpacedHex(info.getAlgorithmIdentifier().getAlgorithmOID()), "2A 86 48 CE 3D 02 01");
  // The length counts the unused-bits octet: 1 + 1 for the 04 prefix + 64 coordinate bytes = 66.
  EXPECT_EQ(info.getPublicKey().getLength(), 66u);
  EXPECT_EQ(ToSpacedHex(info.make()), ec);
  EXPECT_EQ(ToSpacedHex(info.Encode()), ec);

  const char* refused[] = {
      "30 05 30 03 06 01 2A",                        // no key
      "30 09 30 03 06 01 2A 03 02 09 00",            // unused-bits count 9
      "30 08 30 03 06 01 2A 04 01 00",               // key is not a BIT STRING
      "31 09 30 03 06 01 2A 03 02 00 04",            // not a SEQUENCE
  };
  // A fresh object for each row keeps one refused input from influencing the next.
  for (const char* der : refused) EXPECT_EQ(SubjectPublicKeyInfo().parse(dertest::item(hex(der))), 0) << der;
}
