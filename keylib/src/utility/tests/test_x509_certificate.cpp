// Certificate reader against certificates the openssl CLI makes at test
// time: every field is compared with what openssl prints for the same file.

#include <cstring>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "CertParser.h"
#include "X509Certificate.h"
#include "der_test_peer.h"

using dertest::fromString;
using dertest::hex;
using dertest::run;
using dertest::ToSpacedHex;
using dertest::toString;

namespace {

// The fixture has the openssl command line build one certificate per recipe plus a version-1 one,
// and the tests load the DER files with CX509Certificate. Parsed fields are compared with
// openssl's printed text, and re-encoded parts with the raw body fields from dertest::tbsFields.
// For refusals, withPart swaps one element of the good RSA certificate, so that each failure has a
// single cause. Further tests cover time parsing, error texts in GBK and the attribute values from
// BuildCertTLV. The scratch directory is shared by the whole suite and must exist before path() or
// der() is called.
struct CertRecipe {
  const char* name;
  const char* issuedBy;      // empty: self-signed
  const char* keyCommand;    // writes <name>.key
  // Options for openssl req. For a certificate issued by another one they sign only the request;
  // the certificate itself is then signed with -sha256.
  const char* digest;
  const char* subject;
  const char* stringMask;
  int days;
  // This follows the issuer's key, not the certificate's own: the ec certificate carries the RSA
  // OID because rsa signs it.
  const char* signatureOid;  // dotted outer signature algorithm
};

// Order matters: setup runs from top to bottom, and ec needs the key and certificate of rsa. The
// 20000 days, over 54 years, push the end of sm2 past 2050, and the pkix mask on ec yields a
// BMPString name, so these values are part of what the tests check.
const CertRecipe kCerts[] = {
    {"rsa", "", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", "-sha256",
     "/C=CN/ST=Beijing/L=Haidian/O=马罗维亚银行/OU=Key/OU=Test/CN=张三/emailAddress=z@example.cn", "utf8only", 30,
     "1.2.840.113549.1.1.11"},
    {"sm2", "", "openssl genpkey -algorithm SM2", "-sm3 -sigopt distid:1234567812345678",
     "/C=CN/O=Marovia/CN=国密证书", "utf8only", 20000, "1.2.156.10197.1.501"},
    {"ec", "rsa", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-sha256",
     "/C=CN/O=Marovia/CN=中文名称/DC=example/DC=cn", "pkix", 30, "1.2.840.113549.1.1.11"},
};

class X509CertificateTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since key generation and dozens of openssl processes would be slow to
  // repeat for each test. The tests must therefore leave the files as they are.
  static void SetUpTestSuite() {
    dir_ = new testsupport::ScratchDir;
    const testsupport::ScratchDir& d = *dir_;
    // openssl x509 -req adds extensions only when given such a file. Without them the issued
    // certificate would be version 1, which the reader refuses.
    testsupport::WriteAll(d.file("ext.cnf"), "[v3]\nbasicConstraints=CA:TRUE\nsubjectKeyIdentifier=hash\n");
    for (const CertRecipe& c : kCerts) {
      std::string name = c.name;
      std::string config = d.file(name + ".cnf");
      // The dn section stays empty because the subject comes from -subj, but req still wants
      // distinguished_name to point to a section.
      testsupport::WriteAll(config, std::string("[req]\ndistinguished_name=dn\nstring_mask=") + c.stringMask + "\n[dn]\n");
      ASSERT_EQ(run(std::string(c.keyCommand) + " -out " + d.file(name + ".key")).status, 0) << name;
      std::string common = " -config " + config + " -key " + d.file(name + ".key") + " -utf8 -subj \"" + c.subject +
                           "\" " + c.digest;
      // A self-signed certificate takes one command. An issued one takes two: a request signed
      // with its own key, then x509 -req with the issuer's certificate and key.
      if (*c.issuedBy == 0) {
        ASSERT_EQ(run("openssl req -x509" + common + " -days " + std::to_string(c.days) +
                      " -addext basicConstraints=CA:TRUE -out " + d.file(name + ".pem"))
                      .status,
                  0)
            << name;
      } else {
        std::string ca = c.issuedBy;
        ASSERT_EQ(run("openssl req -new" + common + " -out " + d.file(name + ".csr")).status, 0) << name;
        ASSERT_EQ(run("openssl x509 -req -in " + d.file(name + ".csr") + " -CA " + d.file(ca + ".pem") + " -CAkey " +
                      d.file(ca + ".key") + " -days " + std::to_string(c.days) + " -extfile " + d.file("ext.cnf") +
                      " -extensions v3 -sha256 -out " + d.file(name + ".pem"))
                      .status,
                  0)
            << name;
      }
      ASSERT_EQ(run("openssl x509 -in " + d.file(name + ".pem") + " -outform DER -out " + d.file(name + ".der")).status,
                0);
      // The public key alone in DER, taken from the certificate by openssl, is the reference for
      // publicKeyInfo() and for one PKCS#11 attribute.
      ASSERT_EQ(run("openssl x509 -in " + d.file(name + ".pem") + " -noout -pubkey | openssl pkey -pubin -outform DER -out " +
                    d.file(name + ".spki"))
                    .status,
                0);
    }
    // A version-1 certificate: no extensions given to openssl x509 -req.
    ASSERT_EQ(run("openssl req -new -config " + d.file("rsa.cnf") + " -key " + d.file("rsa.key") + " -subj /CN=v1 -out " +
                  d.file("v1.csr"))
                  .status,
              0);
    ASSERT_EQ(run("openssl x509 -req -in " + d.file("v1.csr") + " -signkey " + d.file("rsa.key") +
                  " -days 3 -outform DER -out " + d.file("v1.der"))
                  .status,
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const std::string& file) { return dir_->file(file); }
  static ByteArray der(const std::string& name) { return dertest::readFile(path(name + ".der")); }

  static testsupport::ScratchDir* dir_;
};

testsupport::ScratchDir* X509CertificateTest::dir_ = nullptr;

// "Dec 14 14:16:12 2026 GMT" -> fields.
struct PrintedTime {
  int year, month, day, hour, minute, second;
};

// A blank in the sscanf format matches any run of blanks, so "Dec  4" with its padded day parses
// too, and the trailing GMT is left unread. A month that isn't found stays 0 and fails the
// comparison.
PrintedTime parsePrinted(const std::string& text) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  PrintedTime t{};
  char month[4] = {};
  std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", month, &t.day, &t.hour, &t.minute, &t.second, &t.year);
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, months[i]) == 0) t.month = i + 1;
  return t;
}

void expectSameTime(const CDateTime& ours, const std::string& printed) {
  PrintedTime t = parsePrinted(printed);
  EXPECT_EQ(ours.year(), t.year) << printed;
  EXPECT_EQ(ours.month(), t.month) << printed;
  EXPECT_EQ(ours.day(), t.day) << printed;
  EXPECT_EQ(ours.hour(), t.hour) << printed;
  EXPECT_EQ(ours.minute(), t.minute) << printed;
  EXPECT_EQ(ours.second(), t.second) << printed;
}

// "CN=a,OU=b,OU=c,..." as printed with -nameopt RFC2253,-esc_msb, keyed by
// attribute, values in the certificate's order.
std::multimap<std::string, std::string> printedName(const std::string& text) {
  std::multimap<std::string, std::string> out;
  std::stringstream in(text);
  std::string part;
  // Every comma separates, even an escaped one, so the subjects in kCerts must not contain commas
  // in their values.
  while (std::getline(in, part, ',')) {
    size_t eq = part.find('=');
    // A multimap keeps equal keys in insertion order, and expectSameName relies on this for
    // repeated OU and DC entries.
    if (eq != std::string::npos) out.emplace(part.substr(0, eq), part.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> values(const std::multimap<std::string, std::string>& name, const std::string& key) {
  std::vector<std::string> out;
  auto range = name.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

// A missing attribute gives an empty string, so the comparison also demands that the reader
// reports nothing for it; the sm2 subject, for example, has no ST or L.
std::string one(const std::multimap<std::string, std::string>& name, const std::string& key) {
  std::vector<std::string> v = values(name, key);
  return v.empty() ? "" : v.front();
}

void expectSameName(const DistinguishName& ours, const std::string& printed) {
  auto name = printedName(printed);
  EXPECT_EQ(toString(ours.getConturyName()), one(name, "C")) << printed;
  EXPECT_EQ(toString(ours.getStateName()), one(name, "ST")) << printed;
  EXPECT_EQ(toString(ours.getLocalityName()), one(name, "L")) << printed;
  EXPECT_EQ(toString(ours.getOrganizationName()), one(name, "O")) << printed;
  EXPECT_EQ(toString(ours.getCommonName()), one(name, "CN")) << printed;
  EXPECT_EQ(toString(ours.getEmailAddress()), one(name, "emailAddress")) << printed;
  // RFC 2253 prints the RDNs last first.
  std::vector<std::string> units = values(name, "OU"), components = values(name, "DC");
  // The count is asserted first because the loop below uses it to index both sides.
  ASSERT_EQ(ours.getOrganizationUnitNameCount(), units.size());
  // Subject /OU=Key/OU=Test is printed as OU=Test,OU=Key, so for i = 0 the index 2 - 1 - 0 = 1
  // picks Key.
  for (unsigned i = 0; i < units.size(); ++i)
    EXPECT_EQ(toString(ours.getOrganizationUnitName(i)), units[units.size() - 1 - i]);
  ASSERT_EQ(ours.getDomainComponentCount(), components.size());
  for (unsigned i = 0; i < components.size(); ++i)
    EXPECT_EQ(toString(ours.getDomainComponent(i)), components[components.size() - 1 - i]);
}

// DER puts a 00 byte before a positive INTEGER whose top bit is set, and openssl does not print
// it: 00 9A becomes 9A. One byte is always kept, so a serial of zero still gives "00".
std::string serialHex(const ByteArray& serial) {
  ByteArray digits = serial;
  while (digits.length() > 1 && digits.data()[0] == 0) digits.remove(0, 1);
  std::string out;
  for (char c : ToSpacedHex(digits))
    if (c != ' ') out += c;
  return out;
}

// The text lands inside double quotes in a shell command, so it must not contain quotes, dollar
// signs, backquotes or backslashes.
std::string gbk(const std::string& utf8) {
  return run("printf \"%s\" \"" + utf8 + "\" | iconv -f UTF-8 -t GBK").out;
}

// Borrows the library's own OID conversion, so a mistake in AlgorithmIdentifier would also show up
// in the signature algorithm checks.
std::string dotted(const ByteArray& oid) {
  AlgorithmIdentifier algorithm;
  algorithm.setAlgorithmOID(oid);
  return toString(algorithm.getAlgorithmOIDString());
}

// The certificate with one of its three parts, or one body field, replaced.
ByteArray withPart(const ByteArray& cert, int part, const ByteArray& replacement, int bodyField = -1) {
  // Part 0 is the body, 1 the signature algorithm and 2 the signature value. The enclosing
  // elements are encoded again with new lengths, so only the replaced element is unusual. Nothing
  // is signed again.
  CAsn1ItemBase outer = dertest::item(cert);
  CAsn1ItemContainer parts;
  EXPECT_EQ(parts.parse(outer.getValue()), 1);
  ByteArray value;
  for (unsigned i = 0; i < parts.itemCount(); ++i) {
    CAsn1ItemBase p;
    parts.getItem(i, p);
    if (static_cast<int>(i) != part) {
      value.append(p.getEncodingData());
    } else if (bodyField < 0) {
      // An empty replacement appends nothing, which is how the certificate with two parts is made.
      value.append(replacement);
    } else {
      // Body fields count from 0: version, serial, algorithm, issuer, validity, subject, public
      // key. That holds only when the version element is present, as in the version-3 input used
      // here.
      CAsn1ItemContainer fields;
      EXPECT_EQ(fields.parse(p.getValue()), 1);
      ByteArray body;
      for (unsigned j = 0; j < fields.itemCount(); ++j) {
        CAsn1ItemBase f;
        fields.getItem(j, f);
        body.append(static_cast<int>(j) == bodyField ? replacement : f.getEncodingData());
      }
      // Tag 16 is SEQUENCE. Building a new element from the joined fields makes getEncodingData
      // work out the length afresh.
      CAsn1ItemBase tbs(16);
      tbs.setValue(body);
      value.append(tbs.getEncodingData());
    }
  }
  CAsn1ItemBase rebuilt(16);
  rebuilt.setValue(value);
  return rebuilt.getEncodingData();
}

ByteArray validity(const char* start, const char* end) {
  auto timeItem = [](const char* text) {
    // Fifteen characters, as in 20500101000000Z, get tag 24 (GeneralizedTime). Any other length
    // gets 23 (UTCTime), including the deliberately malformed texts.
    CAsn1ItemBase t(std::strlen(text) == 15 ? 24 : 23);
    t.setValue(fromString(text));
    return t.getEncodingData();
  };
  CAsn1ItemBase sequence(16);
  sequence.setValue(timeItem(start) + timeItem(end));
  return sequence.getEncodingData();
}

}  // namespace

TEST_F(X509CertificateTest, FieldsEqualWhatOpensslPrints) {
  for (const CertRecipe& c : kCerts) {
    SCOPED_TRACE(c.name);
    std::string file = path(std::string(c.name) + ".der");
    ByteArray bytes = der(c.name);
    CX509Certificate cert;
    ASSERT_TRUE(cert.loadFromData(bytes)) << cert.errorCode();
    // With -esc_msb switched off, openssl prints the Chinese names as plain UTF-8 and not as
    // backslash escapes, so they compare directly with the reader's text.
    dertest::Result printed = run("openssl x509 -inform DER -in " + file +
                                  " -noout -serial -dates -subject -issuer -nameopt RFC2253,-esc_msb");
    ASSERT_EQ(printed.status, 0);

    EXPECT_EQ(cert.version(), 3);
    EXPECT_EQ(cert.length(), bytes.length());
    EXPECT_EQ(serialHex(cert.serialNumberByteArray()), dertest::field(printed.out, "serial"));
    // The serial is offered as a raw pointer and as a ByteArray, and both must show the same
    // bytes.
    EXPECT_EQ(0, std::memcmp(cert.serialNumber(), cert.serialNumberByteArray().data(),
                             cert.serialNumberByteArray().length()));
    expectSameTime(cert.validate().getStartTime(), dertest::field(printed.out, "notBefore"));
    expectSameTime(cert.validate().getEndTime(), dertest::field(printed.out, "notAfter"));
    expectSameName(cert.subject(), dertest::field(printed.out, "subject"));
    expectSameName(cert.issuer(), dertest::field(printed.out, "issuer"));

    std::vector<ByteArray> fields = dertest::tbsFields(file);
    // Guards the fixed indexes below; a version-3 body has at least the seven fields from version
    // to public key.
    ASSERT_GE(fields.size(), 7u);
    // Equality of bytes asks for more than equal text: the string types and the order of the name
    // entries must survive as well.
    EXPECT_EQ(ToSpacedHex(cert.issuer().make()), ToSpacedHex(fields[3]));
    EXPECT_EQ(ToSpacedHex(cert.subject().make()), ToSpacedHex(fields[5]));
    EXPECT_EQ(ToSpacedHex(cert.publicKeyInfo().make()), ToSpacedHex(dertest::readFile(path(std::string(c.name) + ".spki"))));
    EXPECT_EQ(ToSpacedHex(dertest::fromVector(cert.publicKeyInfo().Encode())),
              ToSpacedHex(dertest::readFile(path(std::string(c.name) + ".spki"))));
    EXPECT_EQ(ToSpacedHex(cert.getSerialNumber().make()), ToSpacedHex(fields[1]));

    EXPECT_EQ(dotted(cert.signatureAlgorithm()), c.signatureOid);
    ByteArray signature = cert.signatureValue();
    ASSERT_FALSE(signature.isEmpty());
    // The first byte of a BIT STRING value counts unused bits, which is 0 for a signature of whole
    // bytes. signatureValue() keeps this byte in front.
    EXPECT_EQ(signature.data()[0], 0);
    // The signature is the last element, so its value must equal the tail of the file.
    EXPECT_EQ(ToSpacedHex(bytes.right(signature.length())), ToSpacedHex(signature));
    EXPECT_STREQ(cert.errorMsg(), "");
  }
}

TEST_F(X509CertificateTest, TimeFormsFollowTheYear) {
  CX509Certificate rsa, sm2;
  ASSERT_TRUE(rsa.loadFromData(der("rsa")));
  ASSERT_TRUE(sm2.loadFromData(der("sm2")));
  // Years up to 2049 are UTCTime; the SM2 certificate ends after 2050 (GeneralizedTime).
  EXPECT_LT(rsa.validate().getEndTime().year(), 2050);
  EXPECT_GE(sm2.validate().getEndTime().year(), 2050);
  // 18 0F is the tag and the length 15 of a GeneralizedTime, which proves that the file really
  // uses that form. indexOf answers 0xFFFFFFFF when nothing is found.
  EXPECT_NE(der("sm2").indexOf(hex("18 0F")), 0xFFFFFFFFu);
}

TEST_F(X509CertificateTest, NamesInUtf8AndBmpStringsComeBackAsText) {
  CX509Certificate rsa, ec;
  ASSERT_TRUE(rsa.loadFromData(der("rsa")));
  ASSERT_TRUE(ec.loadFromData(der("ec")));
  EXPECT_EQ(toString(rsa.subject().getCommonName()), "张三");
  EXPECT_EQ(toString(rsa.subject().getOrganizationName()), "马罗维亚银行");
  EXPECT_EQ(toString(ec.subject().getCommonName()), "中文名称");
  // 1E 08 is the BMPString tag and eight bytes, two for each of the four characters.
  EXPECT_NE(der("ec").indexOf(hex("1E 08 4E 2D 65 87 54 0D 79 F0")), 0xFFFFFFFFu);  // really a BMPString
}

TEST_F(X509CertificateTest, LoadsFromFileAndIgnoresTrailingBytes) {
  CX509Certificate fromFile;
  ASSERT_TRUE(fromFile.loadFromFile(path("sm2.der").c_str()));
  EXPECT_EQ(fromFile.length(), der("sm2").length());

  // length() must be that of the outer element alone, so a caller can find where the certificate
  // ends inside a longer buffer.
  ByteArray padded = der("rsa") + hex("00 01 02 03");
  CX509Certificate trailing;
  ASSERT_TRUE(trailing.loadFromData(padded.data(), padded.length()));
  EXPECT_EQ(trailing.length(), der("rsa").length());

  CX509Certificate viaParser;
  // parseCert answers the length of the certificate, again without the four extra bytes, and 0 on
  // failure, with the reason left in the certificate object.
  EXPECT_EQ(parseCert(viaParser, padded.data(), static_cast<int>(padded.length())),
            static_cast<int>(der("rsa").length()));
  EXPECT_EQ(parseCert(viaParser, padded.data(), 0), 0);
  EXPECT_EQ(viaParser.errorCode(), INVALID_PARAMETER);
}

TEST_F(X509CertificateTest, LoadingAgainKeepsNothingOfTheFirstCertificate) {
  CX509Certificate cert;
  ASSERT_TRUE(cert.loadFromData(der("rsa")));
  // The same data twice: if the second load added to the first, there would be four OU entries and
  // not two.
  ASSERT_TRUE(cert.loadFromData(der("rsa")));
  EXPECT_EQ(cert.subject().getOrganizationUnitNameCount(), 2u);
  EXPECT_EQ(ToSpacedHex(cert.subject().make()), ToSpacedHex(dertest::tbsFields(path("rsa.der"))[5]));
  // The ec subject has neither OU nor emailAddress, so anything found there would be left over
  // from rsa.
  ASSERT_TRUE(cert.loadFromData(der("ec")));
  EXPECT_EQ(cert.subject().getOrganizationUnitNameCount(), 0u);
  EXPECT_TRUE(cert.subject().getEmailAddress().isEmpty());
}

TEST_F(X509CertificateTest, ErrorTextsAreTheGbkBytes) {
  struct Case {
    long code;
    const char* text;
  } cases[] = {
      {0x1001, "打开证书文件失败"},       {0x1002, "分配内存失败"},           {0x1003, "未知错误"},
      {0x1004, "不是有效的X509证书格式"}, {0x1005, "无效的DER编码"},          {0x1006, "无效的算法标识符DER编码"},
      {0x1007, "无效的签名值DER编码"},    {0x1008, "证书主体部分为空"},       {0x1009, "无效的证书有效期描述字符串"},
      {0x2000, "未知错误"},               {0, "未知错误"},
  };
  for (const Case& c : cases) {
    X509ParseError error;
    error.setError(0x1004);
    error.setError(c.code, __FILE__, __LINE__);  // the second description replaces the first
    EXPECT_EQ(error.getErrorCode(), c.code);
    EXPECT_EQ(std::string(error.getErrorMsg()), gbk(c.text)) << c.text;
    ByteArray desc;
    // True only for codes with a text of their own. 0x1003 lies in the range but is the unknown
    // error itself, so it answers false like 0x2000 and 0.
    EXPECT_EQ(X509ParseError::getErrorDesc(static_cast<unsigned>(c.code), desc),
              c.code != 0x1003 && c.code >= 0x1001 && c.code <= 0x1009);
  }
}

TEST_F(X509CertificateTest, RefusedInputsAndTheirCodes) {
  const ByteArray rsa = der("rsa");
  CAsn1ItemBase outer = dertest::item(rsa);
  // The last three rows expect code 0: the load is refused, yet no error code is set. Success must
  // therefore be read from the returned bool and not from errorCode().
  struct Case {
    const char* what;
    ByteArray input;
    long code;
  } cases[] = {
      {"version 1", der("v1"), INVALID_X509_CERT},
      {"truncated", rsa.left(rsa.length() - 1), INVALID_DER_DATA},
      {"two parts", withPart(rsa, 2, ByteArray()), INVALID_X509_CERT},
      {"parts not elements", hex("30 03 02 01"), INVALID_DER_DATA},
      {"value not elements", hex("30 03 02 02 01"), INVALID_X509_CERT},
      {"empty body", withPart(rsa, 0, hex("30 00")), EMPTY_TBS_CERT_BODY},
      {"short body", withPart(rsa, 0, hex("30 06 A0 03 02 01 02 05 00")), INVALID_X509_CERT},
      {"body not elements", withPart(rsa, 0, hex("30 02 02 05")), INVALID_DER_DATA},
      {"version 4 octets", withPart(rsa, 0, hex("A0 04 02 02 00 02"), 0), INVALID_X509_CERT},
      {"body algorithm", withPart(rsa, 0, hex("05 00"), 2), INVALID_ALGO_INDE_DER},
      {"outer algorithm", withPart(rsa, 1, hex("02 01 01")), INVALID_ALGO_INDE_DER},
      {"signature count 9", withPart(rsa, 2, hex("03 02 09 00")), INVALID_SIGNATURE_DER},
      {"signature too short", withPart(rsa, 2, hex("03 01 00")), INVALID_SIGNATURE_DER},
      {"equal times", withPart(rsa, 0, validity("240101000000Z", "240101000000Z"), 4), INVALID_VALIDATE},
      {"end before start", withPart(rsa, 0, validity("240101000001Z", "240101000000Z"), 4), INVALID_VALIDATE},
      {"seconds omitted", withPart(rsa, 0, validity("2401010000Z", "250101000000Z"), 4), INVALID_VALIDATE},
      {"offset", withPart(rsa, 0, validity("240101000000Z", "250101000000+0800"), 4), INVALID_VALIDATE},
      {"empty subject", withPart(rsa, 0, hex("30 00"), 5), 0},
      {"serial not INTEGER", withPart(rsa, 0, hex("04 01 01"), 1), 0},
      {"key not SEQUENCE", withPart(rsa, 0, hex("05 00"), 6), 0},
  };
  // Of the signature rows, one claims 9 unused bits where a BIT STRING allows at most 7, and the
  // other holds the count byte with no signature after it.
  for (const Case& c : cases) {
    CX509Certificate cert;
    EXPECT_FALSE(cert.loadFromData(c.input)) << c.what;
    EXPECT_EQ(cert.errorCode(), c.code) << c.what;
  }
  CX509Certificate empty;
  EXPECT_FALSE(empty.loadFromData(nullptr, 10));
  EXPECT_EQ(empty.errorCode(), INVALID_PARAMETER);
  // INVALID_PARAMETER has no description of its own, so its message is the general one for unknown
  // errors.
  EXPECT_EQ(std::string(empty.errorMsg()), gbk("未知错误"));
  CX509Certificate missing;
  EXPECT_FALSE(missing.loadFromFile(path("absent.der").c_str()));
  EXPECT_EQ(missing.errorCode(), OPEN_CERT_FILE_FAIL);
  CX509Certificate v1;
  EXPECT_FALSE(v1.loadFromData(der("v1")));
  EXPECT_EQ(std::string(v1.errorMsg()), gbk("不是有效的X509证书格式"));
}

TEST_F(X509CertificateTest, VersionTwoAndOidOnlyAlgorithmsLoad) {
  const ByteArray rsa = der("rsa");
  CX509Certificate v2;
  // The encoded version number is one less than the version it means: the value 1 stands for
  // version 2.
  ASSERT_TRUE(v2.loadFromData(withPart(rsa, 0, hex("A0 03 02 01 01"), 0)));
  EXPECT_EQ(v2.version(), 2);
  // Signature algorithm with the OID alone: accepted and kept without parameters.
  CX509Certificate oidOnly;
  ASSERT_TRUE(oidOnly.loadFromData(withPart(rsa, 1, hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B"))));
  EXPECT_EQ(dotted(oidOnly.signatureAlgorithm()), "1.2.840.113549.1.1.11");
}

TEST(ValidateTimeParse, UtcAndGeneralizedTimes) {
  // Two-digit years split at 50: 49 gives 2049 and 50 gives 1950. The date is checked against the
  // calendar, so 29 February passes in 2000 and fails in 2023. Seconds and a closing Z are
  // required, while fractions and offsets are refused.
  struct Case {
    const char* text;
    bool ok;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"491231235959Z", true, 2049, 12, 31, 23, 59, 59},
      {"500101000000Z", true, 1950, 1, 1, 0, 0, 0},
      {"000229120000Z", true, 2000, 2, 29, 12, 0, 0},
      {"20500101000000Z", true, 2050, 1, 1, 0, 0, 0},
      {"99991231235959Z", true, 9999, 12, 31, 23, 59, 59},
      {"4912312359Z", false, 0, 0, 0, 0, 0, 0},
      {"491231235959", false, 0, 0, 0, 0, 0, 0},
      {"491231235959+0800", false, 0, 0, 0, 0, 0, 0},
      {"20240101000000.5Z", false, 0, 0, 0, 0, 0, 0},
      {"491231235959X", false, 0, 0, 0, 0, 0, 0},
      {"49123123595aZ", false, 0, 0, 0, 0, 0, 0},
      {"4912312359 9Z", false, 0, 0, 0, 0, 0, 0},
      {"491331235959Z", false, 0, 0, 0, 0, 0, 0},
      {"230229000000Z", false, 0, 0, 0, 0, 0, 0},
      {"491231245959Z", false, 0, 0, 0, 0, 0, 0},
      {"491231236059Z", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The tag is 23 even for the four-digit years, so parseTime has to tell the two forms apart by
    // the text.
    CAsn1ItemBase item(23);
    item.setValue(fromString(c.text));
    CDateTime time;
    EXPECT_EQ(ValidateTime::parseTime(item, time), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(time.year(), c.year) << c.text;
    EXPECT_EQ(time.month(), c.month) << c.text;
    EXPECT_EQ(time.day(), c.day) << c.text;
    EXPECT_EQ(time.hour(), c.hour) << c.text;
    EXPECT_EQ(time.minute(), c.minute) << c.text;
    EXPECT_EQ(time.second(), c.second) << c.text;
  }
}

TEST(ValidateTimeParse, EndMustBeLaterThanStart) {
  CDateTime start, end;
  start.setData(2024, 1, 1);
  // Both ends are the same moment, which is refused. One second more, set below, is enough to be
  // accepted.
  end.setData(2024, 1, 1);
  ValidateTime validity;
  EXPECT_FALSE(validity.setValidate(start, end));
  end.setTime(0, 0, 1);
  EXPECT_TRUE(validity.setValidate(start, end));
  EXPECT_EQ(validity.getEndTime().second(), 1);
  // 31 is the tag of a SET, while a validity has to be a SEQUENCE.
  EXPECT_FALSE(validity.parse(dertest::item(hex("31 00"))));
}

TEST_F(X509CertificateTest, Pkcs11AttributeValues) {
  CX509Certificate cert;
  ASSERT_TRUE(cert.loadFromData(der("ec")));
  std::vector<ByteArray> fields = dertest::tbsFields(path("ec.der"));
  dertest::Result dates = run("openssl x509 -inform DER -in " + path("ec.der") + " -noout -dates");
  // A PKCS#11 date is eight digits, YYYYMMDD, without the time of day: 14 December 2026 becomes
  // 20261214.
  auto ckDate = [](const std::string& printed) {
    PrintedTime t = parsePrinted(printed);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
    return std::string(text);
  };
  // Subject, issuer and serial are expected as complete DER elements with tag and length, not as
  // bare values.
  struct Case {
    unsigned type;
    std::string expected;
  } cases[] = {
      {0x110, ckDate(dertest::field(dates.out, "notBefore"))},
      {0x111, ckDate(dertest::field(dates.out, "notAfter"))},
      {0x101, toString(fields[5])},
      {0x81, toString(fields[3])},
      {0x82, toString(fields[1])},
      {0x800000C8, toString(dertest::readFile(path("ec.spki")))},
  };
  for (const Case& c : cases) {
    ByteArray out;
    // 0x800000C8 does not fit a positive int, so it arrives as a negative number with the same
    // bits. BuildCertTLV must compare types with that in mind.
    ASSERT_TRUE(BuildCertTLV(out, static_cast<int>(c.type), cert)) << std::hex << c.type;
    EXPECT_EQ(ToSpacedHex(out), ToSpacedHex(fromString(c.expected))) << std::hex << c.type;
  }
  ByteArray untouched = hex("AA");
  // An attribute type that isn't supported answers false and leaves the output as it was.
  EXPECT_FALSE(BuildCertTLV(untouched, 0x11, cert));
  EXPECT_EQ(ToSpacedHex(untouched), "AA");
  // 0x110 worked above, so this refusal comes from the certificate, which was never loaded.
  EXPECT_FALSE(BuildCertTLV(untouched, 0x110, CX509Certificate()));
}
