// Distinguished names: both writers, parsing with exact write-back, the
// string types, the unit and component lists, and BMPString text.

#include <clocale>

#include <gtest/gtest.h>

#include "BmpString.h"
#include "DistinguishName.h"
#include "der_test_peer.h"

using dertest::fromString;
using dertest::hex;
using dertest::ToSpacedHex;
using DN = DistinguishName;

namespace {

const char kCountryOnly[] = "30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E";

// The subject of a request made by the openssl CLI, as DER.
ByteArray opensslSubject(const testsupport::ScratchDir& dir, const std::string& subject, const std::string& mask) {
  // The file names are fixed, so a second call with the same directory overwrites the config, key
  // and request of the first.
  std::string config = dir.file("req.cnf");
  // string_mask decides which string type openssl picks for the free-text attributes. The [dn]
  // section can stay empty because -subj supplies the whole name.
  testsupport::WriteAll(config, "[req]\ndistinguished_name=dn\nstring_mask=" + mask + "\n[dn]\n");
  // -utf8 makes openssl read the subject as UTF-8, which the Chinese common names need. -nodes
  // leaves the key unencrypted, so the command does not stop to ask for a passphrase.
  std::string command = "openssl req -new -config " + config + " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                        dir.file("k.pem") + " -utf8 -subj \"" + subject + "\" -outform DER -out " + dir.file("r.der");
  // A failing command is recorded here but does not end the function, so the field count still has
  // to be checked before indexing.
  EXPECT_EQ(dertest::run(command).status, 0) << command;
  std::vector<ByteArray> fields = dertest::tbsFields(dir.file("r.der"));
  // The signed part of a PKCS#10 request starts with version and then subject, hence index 1. With
  // fewer fields the caller gets an empty array.
  return fields.size() > 1 ? fields[1] : ByteArray();
}

}  // namespace

TEST(DistinguishNameWriters, EmptyName) {
  DN name;
  // The order matters: before Encode() has run, make() gives nothing for a name without entries.
  // After Encode() the same object gives "30 00", so Encode() changes what a later make() returns.
  EXPECT_TRUE(name.make().isEmpty());
  EXPECT_EQ(ToSpacedHex(name.Encode()), "30 00");
  EXPECT_EQ(ToSpacedHex(name.make()), "30 00");
}

TEST(DistinguishNameWriters, CountryOnlyAgreesBetweenWriters) {
  DN made;
  made.setConturyName("CN", DN::PrintableString);
  EXPECT_EQ(ToSpacedHex(made.make()), kCountryOnly);
  // A second object, so that the make() above cannot influence Encode(). The make() after Encode()
  // must then still give the same bytes.
  DN encoded;
  encoded.setConturyName("CN", DN::PrintableString);
  EXPECT_EQ(ToSpacedHex(encoded.Encode()), kCountryOnly);
  EXPECT_EQ(ToSpacedHex(encoded.make()), kCountryOnly);
}

// The two writers disagree on order: make() puts the common name before the domain component,
// Encode() puts it after. The contents are equal, 12 + 19 = 31 bytes, hence 1F in both. Code that
// compares or signs encoded names depends on which writer was used.
TEST(DistinguishNameWriters, CommonNameAndDomainComponentOrder) {
  DN name;
  name.setCommonName("a", DN::UTF8String);
  name.addDomainComponent("b", DN::IA5String);
  const std::string cnFixed = "31 0A 30 08 06 03 55 04 03 0C 01 61";
  const std::string dc = "31 11 30 0F 06 0A 09 92 26 89 93 F2 2C 64 01 19 16 01 62";
  EXPECT_EQ(ToSpacedHex(name.make()), "30 1F " + cnFixed + " " + dc);
  EXPECT_EQ(ToSpacedHex(name.Encode()), "30 1F " + dc + " " + cnFixed);
}

// make() writes three string types and silently drops an attribute of another type, while Encode()
// also writes 14 and 1C and falls back to UTF8String for a value outside the enum, here 7.
TEST(DistinguishNameWriters, StringTypesByWriter) {
  struct Case {
    DN::EncodeType type;
    const char* makeTag;    // empty: left out by make()
    const char* encodeTag;
  } cases[] = {
      {DN::PrintableString, "13", "13"}, {DN::UTF8String, "0C", "0C"},    {DN::IA5String, "16", "16"},
      {DN::TeletexString, "", "14"},     {DN::UniversalString, "", "1C"}, {static_cast<DN::EncodeType>(7), "", "0C"},
  };
  for (const Case& c : cases) {
    // Each writer gets its own object, since an earlier Encode() would affect the result of
    // make().
    DN made, encoded;
    made.setOrganizationName("X", c.type);
    encoded.setOrganizationName("X", c.type);
    // A one-letter organization: 3 bytes of value and 5 of OID make 08, then 0A and 0C outwards.
    std::string body = std::string("31 0A 30 08 06 03 55 04 0A ") + c.encodeTag + " 01 58";
    EXPECT_EQ(ToSpacedHex(encoded.Encode()), "30 0C " + body) << c.type;
    if (*c.makeTag)
      EXPECT_EQ(ToSpacedHex(made.make()), "30 0C " + body) << c.type;
    else
      EXPECT_EQ(ToSpacedHex(made.make()), "30 00") << c.type;
  }
}

// The setter takes no string type; both writers use tag 16. The value takes 5 bytes and the
// nine-byte OID 11, which gives 10 hex for the attribute, 12 for the SET and 14 for the name.
TEST(DistinguishNameWriters, EmailIsAlwaysIa5) {
  DN name;
  name.setEmailAddress("a@b");
  const std::string rdn = "31 12 30 10 06 09 2A 86 48 86 F7 0D 01 09 01 16 03 61 40 62";
  EXPECT_EQ(ToSpacedHex(name.make()), "30 14 " + rdn);
  EXPECT_EQ(ToSpacedHex(name.Encode()), "30 14 " + rdn);
}

TEST(DistinguishNameLists, TenUnitsAndComponentsAtMost) {
  DN name;
  // fromNumber turns 0, 1 and 2 into their decimal text, so each unit's value equals its index and
  // a shifted list would show up below.
  for (int i = 0; i < 3; ++i) name.addOrganizationUnitName(ByteArray().fromNumber(i, 10), DN::UTF8String);
  EXPECT_EQ(name.getOrganizationUnitNameCount(), 3u);
  EXPECT_EQ(dertest::toString(name.getOrganizationUnitName(2)), "2");
  // An index one past the last unit gives an empty array, not an error.
  EXPECT_TRUE(name.getOrganizationUnitName(3).isEmpty());

  DN components;
  EXPECT_TRUE(components.addDomainComponent("com", DN::IA5String));
  EXPECT_EQ(dertest::toString(components.getDomainComponent(0)), "com");

  DN full;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(full.addOrganizationUnitName("u", DN::UTF8String));
    EXPECT_TRUE(full.addDomainComponent("d", DN::IA5String));
  }
  // The eleventh entry is reported through the return value, and the count below stays at 10.
  // Units and components have separate limits, as each list took ten here.
  EXPECT_FALSE(full.addOrganizationUnitName("u", DN::UTF8String));
  EXPECT_FALSE(full.addDomainComponent("d", DN::IA5String));
  EXPECT_EQ(full.getOrganizationUnitNameCount(), 10u);

  // A parsed name with eleven units is refused at the eleventh.
  DN parsed;
  // The full name already has ten units, so one more RDN appended to its value makes a well-formed
  // name with eleven. It is put into a new item because the outer length has to grow as well.
  ByteArray der = dertest::fromVector(full.Encode());
  ByteArray extra = hex("31 0A 30 08 06 03 55 04 0B 0C 01 75");
  CAsn1ItemBase grown(16);
  grown.setValue(dertest::item(der).getValue() + extra);
  EXPECT_FALSE(parsed.parse(grown));
}

// A parsed name keeps its original bytes, and make() returns them until a setter is called. From
// then on it is built from the known entries, and attributes without an entry of their own, such
// as serialNumber, are lost.
TEST(DistinguishNameParse, WritesBackUnknownAttributesUntilChanged) {
  testsupport::ScratchDir dir;
  ByteArray subject = opensslSubject(dir, "/C=CN/serialNumber=1234/O=Marovia/OU=A/OU=B/CN=key", "utf8only");
  // The helper returns an empty array when the request could not be read, so the test stops before
  // parsing it.
  ASSERT_FALSE(subject.isEmpty());
  DN name;
  ASSERT_TRUE(name.parse(dertest::item(subject)));
  EXPECT_EQ(ToSpacedHex(name.make()), ToSpacedHex(subject));
  EXPECT_EQ(dertest::toString(name.getConturyName()), "CN");
  EXPECT_EQ(dertest::toString(name.getOrganizationName()), "Marovia");
  EXPECT_EQ(dertest::toString(name.getOrganizationUnitName(1)), "B");
  EXPECT_EQ(dertest::toString(name.getCommonName()), "key");

  name.setCommonName("other", DN::UTF8String);
  ByteArray rebuilt = name.make();
  // indexOf returns 0xFFFFFFFF when the bytes are not found; 55 04 05 is the serialNumber OID.
  EXPECT_EQ(rebuilt.indexOf(hex("06 03 55 04 05")), 0xFFFFFFFFu);  // serialNumber is gone
  EXPECT_NE(rebuilt.indexOf(fromString("other")), 0xFFFFFFFFu);
}

TEST(DistinguishNameParse, BuiltNamesMatchTheOpensslPeer) {
  testsupport::ScratchDir dir;
  struct Case {
    const char* subject;
    const char* mask;
    DN::EncodeType textType;
  } cases[] = {
      {"/C=CN/O=Marovia/CN=中文证书", "utf8only", DN::UTF8String},
      {"/C=CN/O=Marovia/CN=中文证书", "pkix", DN::BMPString},
  };
  for (const Case& c : cases) {
    ByteArray expected = opensslSubject(dir, c.subject, c.mask);
    DN name;
    name.setConturyName("CN", DN::PrintableString);
    // Under the pkix mask openssl still uses PrintableString for text that fits it, and BMPString
    // for the Chinese name. So the organization's type follows the mask and differs from the
    // common name's.
    name.setOrganizationName("Marovia", c.textType == DN::UTF8String ? DN::UTF8String : DN::PrintableString);
    name.setCommonName(fromString("中文证书"), c.textType);
    EXPECT_EQ(ToSpacedHex(name.make()), ToSpacedHex(expected)) << c.mask;
    // Encode() runs on a copy. The name has no domain component, so both writers must give the
    // order C, O, CN that openssl keeps from the subject.
    DN encoded = name;
    EXPECT_EQ(ToSpacedHex(encoded.Encode()), ToSpacedHex(expected)) << c.mask;
  }
}

TEST(DistinguishNameParse, BmpStringComesBackAsTextWhateverTheLocale) {
  // In the "C" locale the C library's wide-character functions cannot be relied on for Chinese
  // text, so the conversion has to work without them. The setting stays in force for the rest of
  // the process.
  std::setlocale(LC_ALL, "C");
  // CN = U+4E2D U+6587 as a BMPString.
  ByteArray der = hex("30 11 31 0F 30 0D 06 03 55 04 03 1E 06 4E 2D 65 87 00 41");
  DN name;
  ASSERT_TRUE(name.parse(dertest::item(der)));
  // Three two-byte units come back as 3 + 3 + 1 bytes of UTF-8.
  EXPECT_EQ(dertest::toString(name.getCommonName()), "中文A");
  EXPECT_EQ(ToSpacedHex(name.make()), ToSpacedHex(der));
  name.setOrganizationName("O", DN::PrintableString);  // forces a rebuild from the entries
  // The entry remembers that it was a BMPString, so the rebuild converts the UTF-8 text back to
  // the same six bytes under tag 1E.
  EXPECT_NE(name.make().indexOf(hex("1E 06 4E 2D 65 87 00 41")), 0xFFFFFFFFu);
}

TEST(DistinguishNameParse, StringTagsMapToEncodeTypes) {
  struct Case {
    const char* tag;
    const char* rebuiltTag;  // how make() writes it after a change
  } cases[] = {{"13", "13"}, {"16", "16"}, {"0C", "0C"}, {"14", "0C"}, {"1C", "0C"}, {"1A", "0C"}};
  // Tags 14, 1C and 1A come back as UTF8String after a change. They must be parsed into a type
  // that make() can write, or the attribute would vanish as in StringTypesByWriter.
  for (const Case& c : cases) {
    DN name;
    ASSERT_TRUE(name.parse(dertest::item(hex(std::string("30 0C 31 0A 30 08 06 03 55 04 03 ") + c.tag + " 01 58"))));
    // An empty country adds no attribute but still counts as a change, so make() has to rebuild
    // the name instead of returning the parsed bytes.
    name.setConturyName(ByteArray(), DN::PrintableString);
    EXPECT_EQ(ToSpacedHex(name.make()), std::string("30 0C 31 0A 30 08 06 03 55 04 03 ") + c.rebuiltTag + " 01 58") << c.tag;
  }
}

TEST(DistinguishNameParse, RefusedNames) {
  const char* cases[] = {
      "30 00",                                                              // empty name
      "31 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E",                       // not a SEQUENCE
      "30 0D 30 0B 30 09 06 03 55 04 06 13 02 43 4E",                       // RDN not a SET
      "30 18 31 16 30 09 06 03 55 04 06 13 02 43 4E 30 09 06 03 55 04 0A 13 02 41 42",  // multi-valued RDN
      "30 0A 31 08 30 06 06 03 55 04 06 13",                                // truncated value
      "30 0D 31 0B 30 09 06 03 55 04 06 05 00 05 00",                       // three parts in the attribute
  };
  for (const char* der : cases) {
    CAsn1ItemBase it;
    // Some of these are broken at the DER level, and dump may refuse them itself; that counts as
    // refused too. parse() has to reject whatever dump lets through, including "30 00", which
    // Encode() writes for an empty name.
    if (!CAsn1ItemBase::dump(hex(der), it)) continue;
    EXPECT_FALSE(DN().parse(it)) << der;
  }
}

TEST(BmpStringConversion, BothDirections) {
  struct Case {
    const char* ucs2;
    const char* utf8;
  } cases[] = {
      {"", ""},
      {"00 41", "41"},
      {"00 E9", "C3 A9"},
      {"4E 2D 65 87", "E4 B8 AD E6 96 87"},
      {"FF FD", "EF BF BD"},
  };
  // Each row is used in both directions. For example 00 E9 is binary 11 101001, which UTF-8 splits
  // into C3 and A9.
  for (const Case& c : cases) {
    ByteArray utf8, ucs2;
    EXPECT_TRUE(bmpStringToUtf8(hex(c.ucs2), utf8)) << c.ucs2;
    EXPECT_EQ(ToSpacedHex(utf8), c.utf8);
    EXPECT_TRUE(utf8ToBmpString(hex(c.utf8), ucs2)) << c.utf8;
    EXPECT_EQ(ToSpacedHex(ucs2), c.ucs2);
  }
  ByteArray out;
  // An odd byte count, a surrogate pair and a lone low surrogate: a BMPString holds single
  // two-byte characters, so even a correct pair is refused.
  const char* badUcs2[] = {"00", "D8 3D DE 00", "DC 00"};
  for (const char* in : badUcs2) EXPECT_FALSE(bmpStringToUtf8(hex(in), out)) << in;
  // In order: a character above U+FFFF, an overlong zero, a cut-off sequence, a lone continuation
  // byte, an encoded surrogate, and a byte that cannot occur in UTF-8.
  const char* badUtf8[] = {"F0 9F 98 80", "C0 80", "E4 B8", "80", "ED A0 80", "FF"};
  for (const char* in : badUtf8) EXPECT_FALSE(utf8ToBmpString(hex(in), out)) << in;
}

TEST(BmpStringConversion, UnwritableTextIsLeftOutByBothWriters) {
  DN name;
  name.setConturyName("CN", DN::PrintableString);
  // The setter takes the text as UTF-8 and reports nothing here. The conversion fails when
  // writing, and then the whole attribute is left out, not written with an empty value.
  name.setCommonName(hex("F0 9F 98 80"), DN::BMPString);  // outside the BMP
  EXPECT_EQ(ToSpacedHex(name.make()), kCountryOnly);
  EXPECT_EQ(ToSpacedHex(name.Encode()), kCountryOnly);

  DN parsed;
  // One byte cannot be a BMPString character. The name still parses, and the unreadable value
  // shows up as an empty common name.
  EXPECT_TRUE(parsed.parse(dertest::item(hex("30 0C 31 0A 30 08 06 03 55 04 03 1E 01 41"))));
  EXPECT_TRUE(parsed.getCommonName().isEmpty());
}
