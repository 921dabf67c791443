// DER items: the item encoding rule, the reading rule, containers and the
// typed INTEGER / BIT STRING / OCTET STRING / OID / context items.

#include <gtest/gtest.h>

#include "Asn1Item.h"
#include "Asn1ItemBase.h"
#include "der_test_peer.h"

using dertest::hex;
using dertest::ToSpacedHex;

namespace {

// Returns just the identifier and length octets as spaced hex. DerEncoding reports through header
// how many octets come before the value, and left() cuts there; the 0xAB filler only supplies a
// value of the wanted length.
std::string headerOf(unsigned tag, unsigned length) {
  unsigned header = 0;
  ByteArray encoding;
  ByteArray value(static_cast<unsigned char>(0xAB), length);
  DerEncoding(tag, length, value.data(), header, encoding);
  return ToSpacedHex(encoding.left(header));
}

}  // namespace

TEST(DerLengthOctets, VectorWriterNeverUsesThreeByteForm) {
  // 127 is the last length that fits the single-octet form. From 65536 on, this writer goes
  // straight to four length octets, so 70000 (0x11170) gets a leading zero octet: 84 00 01 11 70.
  struct Case {
    unsigned long n;
    const char* octets;
  } cases[] = {
      {0, "00"},          {127, "7F"},          {128, "81 80"},
      {255, "81 FF"},     {256, "82 01 00"},    {65535, "82 FF FF"},
      {65536, "84 00 01 00 00"}, {70000, "84 00 01 11 70"}, {0xFFFFFFFFul, "84 FF FF FF FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToSpacedHex(EncodeLength(c.n)), c.octets) << c.n;
}

TEST(DerItemEncoding, HeaderByTagAndLength) {
  // Tags 16 and 17 gain the constructed bit 0x20, giving 30 and 31. Tag 31 fills all five low
  // bits, which marks a high tag number, so the number follows in its own octet. Unlike
  // EncodeLength, this path does write three length octets: 70000 becomes 83 01 11 70.
  struct Case {
    unsigned tag;
    unsigned length;
    const char* header;
  } cases[] = {
      {2, 15, "02 0F"},          {2, 64, "02 40"},         {16, 2, "30 02"},
      {17, 0, "31 00"},          {4, 200, "04 81 C8"},     {3, 256, "03 82 01 00"},
      {4, 70000, "04 83 01 11 70"}, {6, 127, "06 7F"},     {12, 128, "0C 81 80"},
      {31, 1, "1F 1F 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(headerOf(c.tag, c.length), c.header) << c.tag << "/" << c.length;
}

TEST(DerItemEncoding, SetValueKeepsHeaderAndValueApart) {
  CAsn1ItemBase sequence(16);
  sequence.setValue(hex("05 00"));
  EXPECT_EQ(ToSpacedHex(sequence.getEncodingData()), "30 02 05 00");
  EXPECT_EQ(sequence.getEncodingDataSize(), 4u);
  EXPECT_EQ(ToSpacedHex(sequence.getValue()), "05 00");
  EXPECT_EQ(ToSpacedHex(sequence.Encode()), "30 02 05 00");

  // Appending nothing is reported as 0. Appending three octets to the two already there must also
  // rewrite the length octet, from 02 to 05.
  EXPECT_EQ(sequence.appendValue(ByteArray()), 0);
  EXPECT_EQ(sequence.appendValue(hex("02 01 07")), 1);
  EXPECT_EQ(ToSpacedHex(sequence.getEncodingData()), "30 05 05 00 02 01 07");
  EXPECT_EQ(sequence.getLength(), 5u);
}

TEST(DerItemEncoding, SetTagRefusesNumbersOf32AndAbove) {
  CAsn1ItemBase item(5);
  EXPECT_EQ(item.setTag(31), 1);
  EXPECT_EQ(item.getTag(), 31u);
  EXPECT_EQ(item.setTag(32), 0);
  EXPECT_EQ(item.getTag(), 31u);
  // The constructor applies the same limit, and a refused number leaves the tag at 0.
  CAsn1ItemBase refused(40);
  EXPECT_EQ(refused.getTag(), 0u);
}

TEST(DerItemEncoding, ObjectLength) {
  CAsn1ItemBase item;
  // The total is one identifier octet, the length octets and the value: 1 + 1 + 5 = 7, 1 + 2 + 200
  // = 203, and 1 + 4 + 70000 = 70005.
  EXPECT_EQ(item.getObjectLength(2, 5), 7u);
  EXPECT_EQ(item.getObjectLength(2, 200), 203u);
  EXPECT_EQ(item.getObjectLength(2, 70000), 70005u);
}

TEST(DerReading, AcceptedElements) {
  // The reader is looser than the writer. Octets behind the element are left out of the encoding,
  // and padded lengths such as 84 00 00 00 01 are taken and kept as they came. Length octet 80
  // reads as length 0, so the two zero octets after it stay outside. The tag drops the class bits:
  // A0 gives 0, and 1F 81 00 gives 1 * 128 + 0 = 128.
  struct Case {
    const char* input;
    unsigned tag, length, header;
    const char* encoding;
  } cases[] = {
      {"A0 03 02 01 05", 0, 3, 2, "A0 03 02 01 05"},
      {"30 80 00 00", 16, 0, 2, "30 80"},
      {"02 01 05 FF FF", 2, 1, 2, "02 01 05"},
      {"04 81 01 AA", 4, 1, 3, "04 81 01 AA"},
      {"04 84 00 00 00 01 AA", 4, 1, 6, "04 84 00 00 00 01 AA"},
      {"1F 81 00 00", 128, 0, 4, "1F 81 00 00"},
      {"DF 2A 01 07", 42, 1, 3, "DF 2A 01 07"},
      {"05 00", 5, 0, 2, "05 00"},
  };
  for (const Case& c : cases) {
    CAsn1ItemBase item;
    ASSERT_EQ(CAsn1ItemBase::dump(hex(c.input), item), 1) << c.input;
    EXPECT_EQ(item.getTag(), c.tag) << c.input;
    EXPECT_EQ(item.getLength(), c.length) << c.input;
    EXPECT_EQ(item.getEncodingDataSize() - item.getLength(), c.header) << c.input;
    EXPECT_EQ(ToSpacedHex(item.getEncodingData()), c.encoding) << c.input;
  }
}

TEST(DerReading, RefusedElementsLeaveTheItemUnchanged) {
  // Worked numbers for the limits: 88 80 80 00 carries 8 * 2^21 = 0x1000000, one above the highest
  // tag number. In the last row the header is 6 octets and the length 0xFFFFFFFA, whose 32-bit sum
  // is 0 and would pass a plain end-of-input check.
  const char* cases[] = {
      "",                              // empty input
      "30",                            // ends behind the identifier
      "1F",                            // ends inside a high tag number
      "1F 81",                         // ends inside a high tag number
      "1F 88 80 80 00 00",             // tag number above 0xFFFFFF
      "30 85 00 00 00 00 01",          // five length octets
      "30 82 01",                      // ends inside the length octets
      "02 05 01 02",                   // value runs past the input
      "04 84 FF FF FF FF 00",          // 4-byte length near 2^32 must not wrap
      "04 84 FF FF FF FA 00 00 00 00", // header + length wraps a 32-bit sum
  };
  for (const char* input : cases) {
    // Starting from a valid INTEGER 7 makes a half-applied read visible, since any changed tag,
    // length or value would alter the encoding compared below.
    CAsn1ItemBase item(2);
    item.setValue(hex("07"));
    EXPECT_EQ(CAsn1ItemBase::dump(hex(input), item), 0) << input;
    EXPECT_EQ(ToSpacedHex(item.getEncodingData()), "02 01 07") << input;
    EXPECT_EQ(item.parse(hex(input)), 0) << input;
  }
}

TEST(DerContainer, SplitsExactSequencesOnly) {
  CAsn1ItemContainer container;
  ASSERT_EQ(container.parse(hex("02 01 01 02 01 02")), 1);
  EXPECT_EQ(container.itemCount(), 2u);
  CAsn1ItemBase second;
  ASSERT_EQ(container.getItem(1, second), 1);
  EXPECT_EQ(ToSpacedHex(second.getEncodingData()), "02 01 02");
  EXPECT_EQ(container.getItem(2, second), 0);

  // The second element ends after its identifier. The failure also discards the complete first
  // element and the items from the earlier parse, so the container ends up empty.
  EXPECT_EQ(container.parse(hex("02 01 01 02")), 0);
  EXPECT_EQ(container.itemCount(), 0u);
  EXPECT_EQ(container.parse(ByteArray()), 0);
  EXPECT_EQ(container.getItem(0, second), 0);

  container.addItem(second);
  EXPECT_EQ(container.itemCount(), 1u);
  container.clear();
  EXPECT_EQ(container.itemCount(), 0u);
}

TEST(DerInteger, MinimalPositiveOctets) {
  // A 00 octet goes in front when the top bit is set, since the number would otherwise read as
  // negative: 128 is 00 80, while 127 needs no extra octet. Zero still takes one octet.
  struct Case {
    unsigned value;
    const char* der;
  } cases[] = {
      {0, "02 01 00"},       {5, "02 01 05"},          {127, "02 01 7F"},
      {128, "02 02 00 80"},  {65536, "02 03 01 00 00"}, {0xFFFFFFFFu, "02 05 00 FF FF FF FF"},
  };
  for (const Case& c : cases) {
    Asn1Integer integer;
    integer.setValue(c.value);
    EXPECT_EQ(ToSpacedHex(integer.make()), c.der) << c.value;
    EXPECT_EQ(ToSpacedHex(integer.Encode()), c.der) << c.value;
  }
  Asn1Integer bytes;
  // Raw octets are taken as an unsigned number too, so 80 01 also gets the leading 00 when
  // written.
  bytes.setValue(hex("80 01"));
  EXPECT_EQ(ToSpacedHex(bytes.make()), "02 03 00 80 01");
  // Zero counts as one octet, and 0x10000 needs three.
  EXPECT_EQ(bytes.checkIntegerBytes(0), 1u);
  EXPECT_EQ(bytes.checkIntegerBytes(0x10000), 3u);
}

TEST(DerTypedItems, ParseChecksTheTag) {
  CAsn1ItemBase integerItem = dertest::item(hex("02 01 05"));
  CAsn1ItemBase octets = dertest::item(hex("04 02 AB CD"));
  CAsn1ItemBase oid = dertest::item(hex("06 03 55 04 03"));

  Asn1Integer integer;
  EXPECT_EQ(integer.parse(integerItem), 1);
  EXPECT_EQ(ToSpacedHex(integer.getValue()), "05");
  EXPECT_EQ(integer.parse(octets), 0);

  Asn1OctetString string;
  EXPECT_EQ(string.parse(octets), 1);
  EXPECT_EQ(ToSpacedHex(string.getValue()), "AB CD");
  EXPECT_EQ(string.parse(oid), 0);
  EXPECT_TRUE(string.make(ByteArray()).isEmpty());
  // The parsed octets AB CD are what gets written; the argument 01 does not replace them.
  EXPECT_EQ(ToSpacedHex(string.make(hex("01"))), "04 02 AB CD");

  Asn1ObjectIdentifier identifier;
  EXPECT_EQ(identifier.parse(oid), 1);
  EXPECT_EQ(identifier.parse(integerItem), 0);
}

TEST(DerBitString, UnusedBitsOctet) {
  Asn1BitString wrapped;
  // The value has no unused-bits octet yet, so both writers put 00 in front and the length becomes
  // 5 + 1 = 6.
  wrapped.setValue(hex("30 03 02 01 05"));
  EXPECT_EQ(ToSpacedHex(wrapped.make()), "03 06 00 30 03 02 01 05");
  EXPECT_EQ(ToSpacedHex(wrapped.Encode()), "03 06 00 30 03 02 01 05");

  Asn1BitString carrying;
  // This value already begins with 00, and no second one is added, so the length stays 2.
  carrying.setValue(hex("00 12"));
  EXPECT_EQ(ToSpacedHex(carrying.make()), "03 02 00 12");
  EXPECT_EQ(ToSpacedHex(carrying.Encode()), "03 02 00 12");

  Asn1BitString empty;
  EXPECT_EQ(ToSpacedHex(empty.make()), "03 01 00");
  EXPECT_EQ(ToSpacedHex(empty.Encode()), "03 01 00");

  EXPECT_EQ(empty.setUnusedBits(9), 0);
  EXPECT_EQ(empty.setUnusedBits(8), 1);
  EXPECT_EQ(empty.getUnusedBits(), 8);
}

TEST(DerBitString, ParsedValueWritesBackUnchangedByBothWriters) {
  Asn1BitString bits;
  ASSERT_EQ(bits.parse(dertest::item(hex("03 03 04 AB C0"))), 1);
  EXPECT_EQ(bits.getUnusedBits(), 4);
  // The value keeps its leading unused-bits octet after parsing, so the writers must not add
  // another one.
  EXPECT_EQ(ToSpacedHex(bits.getValue()), "04 AB C0");
  EXPECT_EQ(ToSpacedHex(bits.make()), "03 03 04 AB C0");
  EXPECT_EQ(ToSpacedHex(bits.Encode()), "03 03 04 AB C0");

  // Refused in turn: no content behind the unused-bits octet, an unused-bits count of 9, and tag 4
  // in place of 3.
  const char* refused[] = {"03 01 00", "03 02 09 FF", "04 02 00 FF"};
  for (const char* input : refused) EXPECT_EQ(Asn1BitString().parse(dertest::item(hex(input))), 0) << input;
}

TEST(DerContextField, WrapsUnderA0PlusNumber) {
  // The field number is added to A0, the constructed context-specific identifier, and the value
  // goes in unchanged: A0 + 2 = A2.
  Asn1Attribute field(ASN_ATTRIBUTE_2);
  field.setValue(hex("02 01 05"));
  EXPECT_EQ(ToSpacedHex(field.make()), "A2 03 02 01 05");

  Asn1Attribute parsed;
  EXPECT_EQ(parsed.parse(dertest::item(hex("A1 03 02 01 05"))), 1);
  EXPECT_EQ(parsed.getTag(), 1u);
  EXPECT_EQ(ToSpacedHex(parsed.getValue()), "02 01 05");
  EXPECT_EQ(parsed.parse(dertest::item(hex("A4 00"))), 0);
}
