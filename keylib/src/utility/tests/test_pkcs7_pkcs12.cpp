// PKCS#7 and PKCS#12 readers against structures the openssl CLI makes, and
// an SM2/SM3 SignerInfo assembled here (OpenSSL 3.0 cannot make one).

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "Pkcs12.h"
#include "Pkcs7.h"
#include "der_test_peer.h"

using dertest::fromString;
using dertest::hex;
using dertest::run;
using dertest::ToSpacedHex;
using dertest::toString;

namespace {

// Feeds the PKCS#7 and PKCS#12 readers with DER from the openssl CLI or from tlv() and hex text,
// then checks the fields they return. The Pkcs7Test fixture makes one message, an RSA and an SM2
// key and their certificates once, and its tests run openssl on them in a shared scratch folder.
// Signatures and ciphertext taken out of the structures go back to openssl, which shows that the
// octets were cut at the right places. The remaining tests use small hand-made structures to pin
// accepted and refused shapes.
const char kSm3Algorithm[] = "30 0A 06 08 2A 81 1C CF 55 01 83 11";
// Both identifiers hold an OID and no parameters, so the length 0A is just the OID element. The
// endings decode as 83 11 = 3 * 128 + 17 = 401 for SM3 and 83 75 = 3 * 128 + 117 = 501 for SM2
// with SM3.
const char kSm2SignAlgorithm[] = "30 0A 06 08 2A 81 1C CF 55 01 83 75";

// Wraps content octets in a header for a universal tag: 2 is INTEGER, 4 OCTET STRING, 16 SEQUENCE.
// The value goes in as given, so an INTEGER that needs a 00 sign octet must bring it along.
ByteArray tlv(unsigned tag, const ByteArray& value) {
  CAsn1ItemBase item(tag);
  item.setValue(value);
  return item.getEncodingData();
}

std::string dotted(const AlgorithmIdentifier& algorithm) { return toString(algorithm.getAlgorithmOIDString()); }

// The INTEGER values openssl asn1parse prints for a DER signature.
std::vector<std::string> printedIntegers(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(run("openssl asn1parse -inform DER -in " + path).out);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("INTEGER");
    // The search for the colon starts at the word INTEGER because the line has earlier ones, such
    // as the one behind the offset. What follows it is the value in hex.
    if (at != std::string::npos) out.push_back(line.substr(line.find(':', at) + 1));
  }
  return out;
}

// asn1parse prints a number without its leading zero octets, so a short r or s has to be filled up
// on the left to 64 digits. A 31-octet value gets "00" in front. The pairs are then spaced as
// ToSpacedHex() writes them, so the strings compare directly.
std::string padded32(std::string hexDigits) {
  while (hexDigits.size() < 64) hexDigits = "0" + hexDigits;
  std::string out;
  for (size_t i = 0; i < hexDigits.size(); i += 2) out += (out.empty() ? "" : " ") + hexDigits.substr(i, 2);
  return out;
}

class Pkcs7Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::ScratchDir;
    const testsupport::ScratchDir& d = *dir_;
    testsupport::WriteAll(d.file("msg.txt"), "Marovia e-banking message\n");
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d.file("rsa.key") +
                  " -subj /C=CN/O=Marovia/CN=signer -days 2 -addext basicConstraints=CA:TRUE -out " + d.file("rsa.pem"))
                  .status,
              0);
    // The same certificate is kept in both forms: openssl takes the PEM as the signer, and the
    // tests compare parsed fields with the DER.
    ASSERT_EQ(run("openssl x509 -in " + d.file("rsa.pem") + " -outform DER -out " + d.file("rsa.der")).status, 0);
    ASSERT_EQ(run("openssl genpkey -algorithm SM2 -out " + d.file("sm2.key")).status, 0);
    ASSERT_EQ(run("openssl req -x509 -key " + d.file("sm2.key") +
                  " -sm3 -sigopt distid:1234567812345678 -subj /C=CN/CN=sm2signer -days 2"
                  " -addext basicConstraints=CA:TRUE -outform DER -out " + d.file("sm2.der"))
                  .status,
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& f) { return dir_->file(f); }

  // -binary keeps openssl from turning line ends into CRLF, so the signed octets are exactly those
  // of msg.txt. The exit status is checked with EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  static ByteArray cmsSign(const std::string& options) {
    std::string out = path("signed.der");
    EXPECT_EQ(run("openssl cms -sign -binary " + options + " -in " + path("msg.txt") + " -signer " + path("rsa.pem") +
                  " -inkey " + path("rsa.key") + " -outform DER -out " + out)
                  .status,
              0);
    return dertest::readFile(out);
  }

  static testsupport::ScratchDir* dir_;
};

testsupport::ScratchDir* Pkcs7Test::dir_ = nullptr;

}  // namespace

TEST(Pkcs7ContentInfo, TypesAndOids) {
  PKCS7::ContentInfo info;
  EXPECT_FALSE(info.setContentType(PKCS7::noType));
  EXPECT_TRUE(info.setContentType(PKCS7::signedData));
  EXPECT_EQ(ToSpacedHex(info.getContentTypeOID()), "2A 86 48 86 F7 0D 01 07 02");

  // The last OID octet is the type number. The rows take both ends of the range, 1 and 6, the
  // values just outside it, an OID one octet too long, another prefix and an empty one.
  struct Case {
    const char* oid;
    int type;  // 0: refused
  } cases[] = {
      {"2A 86 48 86 F7 0D 01 07 01", 1}, {"2A 86 48 86 F7 0D 01 07 06", 6}, {"2A 86 48 86 F7 0D 01 07 00", 0},
      {"2A 86 48 86 F7 0D 01 07 07", 0}, {"2A 86 48 86 F7 0D 01 07 01 01", 0}, {"2A 86 48 86 F7 0D 01 08 01", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    // 0xEE is no content type, so a call that returned true without setting the type would be
    // noticed.
    unsigned char type = 0xEE;
    EXPECT_EQ(PKCS7::getContentTypeFromOID(hex(c.oid), type), c.type != 0) << c.oid;
    if (c.type) {
      EXPECT_EQ(type, c.type) << c.oid;
    }
  }
}

TEST(Pkcs7ContentInfo, MakeAndParse) {
  PKCS7::ContentInfo info(PKCS7::data);
  info.setContent(hex("04 02 AB CD"));
  // The length 0x11 is 17: 11 octets of OID element and 6 of the [0] field with its content.
  const char* der = "30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A0 04 04 02 AB CD";
  EXPECT_EQ(ToSpacedHex(info.make()), der);
  // Without content the [0] field is left out altogether, which shortens the length to 0B. make()
  // writes this form, yet parse() refuses it, as the first refused row shows.
  EXPECT_EQ(ToSpacedHex(PKCS7::ContentInfo(PKCS7::data).make()), "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");

  PKCS7::Data data;
  ASSERT_TRUE(data.parse(dertest::item(hex(der))));
  // getContent() returns the element inside [0] with its own tag and length, not the bare AB CD.
  EXPECT_EQ(ToSpacedHex(data.getContent()), "04 02 AB CD");

  const char* refused[] = {
      "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01",                    // no content
      "30 11 04 09 2A 86 48 86 F7 0D 01 07 01 A0 04 04 02 AB CD",  // type not an OID
      "30 11 06 09 2A 86 48 86 F7 0D 01 07 09 A0 04 04 02 AB CD",  // unknown type
      "30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A4 04 04 02 AB CD",  // [4]
  };
  for (const char* r : refused) EXPECT_FALSE(PKCS7::ContentInfo().parse(dertest::item(hex(r)))) << r;
  // Data wants type data.
  EXPECT_FALSE(PKCS7::Data().parse(dertest::item(hex("30 11 06 09 2A 86 48 86 F7 0D 01 07 02 A0 04 04 02 AB CD"))));
}

TEST_F(Pkcs7Test, CmsSignedDataWithoutAttributes) {
  // The first run embeds the message. The second is detached, so the inner content info has a type
  // but no content, and SignedData still has to parse.
  for (const char* options : {"-noattr -nodetach", "-noattr"}) {
    SCOPED_TRACE(options);
    ByteArray der = cmsSign(options);
    PKCS7::SignedData signedData;
    ASSERT_TRUE(signedData.parse(dertest::item(der)));
    EXPECT_EQ(signedData.getContentType(), PKCS7::signedData);
    EXPECT_EQ(signedData.getVersion(), 1);
    ASSERT_EQ(signedData.getDigestAlgorithmIdentifierCount(), 1u);
    EXPECT_EQ(dotted(signedData.getDigestAlgorithmIdentifier(0)), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(signedData.getCRLCount(), 0u);

    ByteArray certificate = dertest::readFile(path("rsa.der"));
    ASSERT_EQ(signedData.getCertificatesCount(), 1u);
    EXPECT_EQ(ToSpacedHex(signedData.getCertificates(0)), ToSpacedHex(certificate));
    // An index past the end gives an empty array.
    EXPECT_TRUE(signedData.getCertificates(1).isEmpty());

    ASSERT_EQ(signedData.getSignerInfoCount(), 1u);
    PKCS7::SignerInfo signer = signedData.getSignerInfo(0);
    EXPECT_EQ(signer.getVersion(), 1);
    // The certificate's fields run version, serial number, signature algorithm, issuer, so 1 is
    // the serial and 3 the issuer. The parsed serial is held as content octets only and needs
    // tlv() before it can be compared.
    std::vector<ByteArray> fields = dertest::tbsFields(path("rsa.der"));
    EXPECT_EQ(ToSpacedHex(signer.getIssuerAndSerialNumber().issuer.make()), ToSpacedHex(fields[3]));
    EXPECT_EQ(ToSpacedHex(tlv(2, signer.getIssuerAndSerialNumber().serialNumber)), ToSpacedHex(fields[1]));
    EXPECT_EQ(dotted(signer.getDigestAlgorithmIdentifier()), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(dotted(signer.getDigestEncryptionAlgorithm()), "1.2.840.113549.1.1.1");

    // The encrypted digest is the signature over the message.
    dertest::writeFile(path("sig.bin"), signer.getEncyptDigestData());
    // openssl dgst wants a bare public key, so it is taken out of the certificate first. The check
    // can run on msg.txt directly because without signed attributes the signature covers the
    // message itself.
    run("openssl x509 -in " + path("rsa.pem") + " -noout -pubkey > " + path("pub.pem"));
    dertest::Result verified = run("openssl dgst -sha256 -verify " + path("pub.pem") + " -signature " +
                                   path("sig.bin") + " " + path("msg.txt"));
    EXPECT_NE(verified.out.find("Verified OK"), std::string::npos) << verified.out;

    // Written back, the SignerInfo reads the same.
    PKCS7::SignerInfo again;
    ASSERT_TRUE(again.parse(dertest::item(signer.make())));
    EXPECT_EQ(ToSpacedHex(again.getEncyptDigestData()), ToSpacedHex(signer.getEncyptDigestData()));
    // A parsed SignedData is not written back: make() gives an empty array, unlike the make() of
    // its SignerInfo.
    EXPECT_TRUE(signedData.make().isEmpty());
  }
}

TEST_F(Pkcs7Test, EncapsulatedContentAndDegenerateSignedData) {
  ByteArray der = cmsSign("-noattr -nodetach");
  PKCS7::SignedData signedData;
  ASSERT_TRUE(signedData.parse(dertest::item(der)));
  PKCS7::Data content;
  // The inner content info is itself read as Data, whose content is an OCTET STRING element. That
  // needs unwrapping once more to reach the message.
  ASSERT_TRUE(content.parse(signedData.getContentInfo()));
  CAsn1ItemBase octets = dertest::item(content.getContent());
  EXPECT_EQ(toString(octets.getValue()), "Marovia e-banking message\n");

  // Certificates only, an empty SignerInfo SET.
  ASSERT_EQ(run("openssl crl2pkcs7 -nocrl -certfile " + path("rsa.pem") + " -outform DER -out " + path("p7.der")).status, 0);
  PKCS7::SignedData certsOnly;
  ASSERT_TRUE(certsOnly.parse(dertest::item(dertest::readFile(path("p7.der")))));
  EXPECT_EQ(certsOnly.getCertificatesCount(), 1u);
  EXPECT_EQ(certsOnly.getSignerInfoCount(), 0u);
  // Asking for a signer that is not there gives a blank SignerInfo with version 0 and no error, so
  // callers have to look at the count first.
  EXPECT_EQ(certsOnly.getSignerInfo(0).getVersion(), 0);
}

// The refusal shows in the signer and not in the outer result: parse() succeeds and one signer is
// counted, but its encrypted digest is empty. Code that uses the signer must test for that.
TEST_F(Pkcs7Test, SignedAttributesAreRefused) {
  ByteArray der = cmsSign("-nodetach");
  PKCS7::SignedData signedData;
  ASSERT_TRUE(signedData.parse(dertest::item(der)));
  ASSERT_EQ(signedData.getSignerInfoCount(), 1u);
  EXPECT_TRUE(signedData.getSignerInfo(0).getEncyptDigestData().isEmpty());
}

TEST_F(Pkcs7Test, Sm2Sm3SignerInfoGivesRAndS) {
  std::vector<ByteArray> fields = dertest::tbsFields(path("sm2.der"));
  ASSERT_GE(fields.size(), 4u);
  ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + path("sm2.key") + " -rawin -in " + path("msg.txt") +
                " -digest sm3 -pkeyopt distid:1234567812345678 -out " + path("sm2sig.der"))
                .status,
            0);
  // openssl writes an SM2 signature as a DER SEQUENCE of the INTEGERs r and s. The SignerInfo
  // carries it in that form, and parse() turns it into the plain 64 octets of r followed by s.
  ByteArray signature = dertest::readFile(path("sm2sig.der"));
  std::vector<std::string> rs = printedIntegers(path("sm2sig.der"));
  ASSERT_EQ(rs.size(), 2u);

  // The order is version, issuer with serial, digest algorithm, signature algorithm and the
  // signature as an OCTET STRING. Issuer and serial come from the certificate as whole elements
  // and only need a SEQUENCE around them.
  ByteArray value = tlv(2, hex("01")) + tlv(16, fields[3] + fields[1]) + hex(kSm3Algorithm) + hex(kSm2SignAlgorithm) +
                    tlv(4, signature);
  PKCS7::SignerInfo signer;
  ASSERT_TRUE(signer.parse(dertest::item(tlv(16, value))));
  EXPECT_EQ(ToSpacedHex(signer.getEncyptDigestData()), padded32(rs[0]) + " " + padded32(rs[1]));
  EXPECT_EQ(dotted(signer.getDigestEncryptionAlgorithm()), "1.2.156.10197.1.501");
  EXPECT_EQ(toString(signer.getIssuerAndSerialNumber().issuer.getCommonName()), "sm2signer");

  // make() writes the OID-only identifiers back unchanged and always version 1.
  ByteArray made = signer.make();
  EXPECT_NE(made.indexOf(hex(std::string(kSm3Algorithm) + " " + kSm2SignAlgorithm)), 0xFFFFFFFFu);
}

TEST(Pkcs7SignerInfo, Sm2SignatureHalvesAreThirtyTwoOctets) {
  const std::string issuer = "30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 74 65 73 74";
  // Builds a SignerInfo around the given encrypted digest, with an issuer of just CN=test and
  // serial 5. The version is 3, so that the 1 written by make() can be told apart at the end.
  auto signerWith = [&](const ByteArray& encryptedDigestValue, const char* digest = kSm3Algorithm) {
    ByteArray value = tlv(2, hex("03")) + tlv(16, hex(issuer) + tlv(2, hex("05"))) + hex(digest) +
                      hex(kSm2SignAlgorithm) + tlv(4, encryptedDigestValue);
    return tlv(16, value);
  };
  // 0x81 has its top bit set, so as a positive INTEGER r needs a 00 in front and becomes 33
  // octets. 0x7F does not, so s stays at 32.
  ByteArray r32 = ByteArray(static_cast<unsigned char>(0x81), 32);
  ByteArray s32 = ByteArray(static_cast<unsigned char>(0x7F), 32);
  // A half shorter than 32 octets is filled with zeros on the left, so s = 05 becomes 31 zeros and
  // 05. At 33 octets a leading 00 is dropped, even where the top bit did not call for it. 34
  // octets, a third INTEGER or another tag make parse() fail.
  struct Case {
    const char* what;
    ByteArray sequence;
    ByteArray expected;  // empty: refused
  } cases[] = {
      {"33-octet r with sign octet", tlv(16, tlv(2, hex("00") + r32) + tlv(2, s32)), r32 + s32},
      {"31-octet r", tlv(16, tlv(2, r32.sub(1)) + tlv(2, s32)), hex("00") + r32.sub(1) + s32},
      {"one-octet s", tlv(16, tlv(2, r32.sub(0, 32)) + tlv(2, hex("05"))),
       r32 + ByteArray(static_cast<unsigned char>(0), 31) + hex("05")},
      {"33-octet r without top bit", tlv(16, tlv(2, hex("00") + s32) + tlv(2, s32)), s32 + s32},
      {"34-octet r", tlv(16, tlv(2, hex("01 00") + r32) + tlv(2, s32)), ByteArray()},
      {"three integers", tlv(16, tlv(2, r32) + tlv(2, s32) + tlv(2, s32)), ByteArray()},
      {"r not an INTEGER", tlv(16, tlv(4, r32) + tlv(2, s32)), ByteArray()},
      {"not DER", hex("30 44 02"), ByteArray()},
  };
  for (const Case& c : cases) {
    PKCS7::SignerInfo signer;
    bool ok = signer.parse(dertest::item(signerWith(c.sequence)));
    EXPECT_EQ(ok, !c.expected.isEmpty()) << c.what;
    if (ok) {
      EXPECT_EQ(ToSpacedHex(signer.getEncyptDigestData()), ToSpacedHex(c.expected)) << c.what;
    }
  }

  // Other digests keep the encrypted digest as read; make() writes version 1.
  PKCS7::SignerInfo sha;
  // Only the digest algorithm differs from SM3 here, the signature algorithm is still SM2. So it
  // is the digest that decides whether the octets are split into r and s, and AB CD, which is no
  // SEQUENCE, passes through.
  ASSERT_TRUE(sha.parse(dertest::item(signerWith(hex("AB CD"), "30 0B 06 09 60 86 48 01 65 03 04 02 01"))));
  EXPECT_EQ(sha.getVersion(), 3);
  EXPECT_EQ(ToSpacedHex(sha.getEncyptDigestData()), "AB CD");
  PKCS7::SignerInfo remade;
  ASSERT_TRUE(remade.parse(dertest::item(sha.make())));
  EXPECT_EQ(remade.getVersion(), 1);
  EXPECT_EQ(ToSpacedHex(remade.getIssuerAndSerialNumber().serialNumber), "05");
}

TEST_F(Pkcs7Test, EncryptedDataFromCms) {
  ASSERT_EQ(run("openssl cms -EncryptedData_encrypt -binary -aes-128-cbc -secretkey 00112233445566778899aabbccddeeff -in " +
                path("msg.txt") + " -outform DER -out " + path("enc.der"))
                .status,
            0);
  PKCS7::EncryptedData encrypted;
  ASSERT_TRUE(encrypted.parse(dertest::item(dertest::readFile(path("enc.der")))));
  EXPECT_EQ(encrypted.getContentType(), PKCS7::encryptedData);
  EXPECT_EQ(encrypted.getVersion(), 0);
  PKCS7::EncryptedContentInfo info = encrypted.getEncryptContentInfo();
  EXPECT_EQ(info.getContentType(), PKCS7::data);
  EXPECT_EQ(dotted(info.getContentEncryptionAlgorithm()), "2.16.840.1.101.3.4.1.2");

  // The ciphertext decrypts to the message under the IV of the parameters.
  ByteArray iv = dertest::item(info.getContentEncryptionAlgorithm().getParameters()).getValue();
  std::string ivHex;
  for (char ch : ToSpacedHex(iv))
    if (ch != ' ') ivHex += ch;
  // getValue() strips the tag and length of the encrypted content, leaving the ciphertext alone.
  // One octet too many or too few would make the decryption below fail.
  dertest::writeFile(path("cipher.bin"), info.getEncryptedContent().getValue());
  dertest::Result plain = run("openssl enc -d -aes-128-cbc -K 00112233445566778899aabbccddeeff -iv " + ivHex +
                              " -in " + path("cipher.bin"));
  EXPECT_EQ(plain.out, "Marovia e-banking message\n");
}

TEST(Pkcs7DigestInfo, AlgorithmAndOctetString) {
  PKCS7::DigestInfo info;
  // The length 0x11 is 17: 13 octets of algorithm identifier and 4 of digest element. The digest
  // has only two octets, so its length is not checked against the algorithm.
  ASSERT_TRUE(info.parse(dertest::item(hex("30 11 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 02 AB CD"))));
  EXPECT_EQ(dotted(info.getDigestAlgorithm()), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(ToSpacedHex(info.getDigest().getValue()), "AB CD");
  const char* refused[] = {
      "30 0F 30 0B 06 09 60 86 48 01 65 03 04 02 01 05 00",  // digest not an OCTET STRING
      "30 04 04 02 AB CD",                                   // no algorithm
      "31 11 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 02 AB CD",
  };
  for (const char* r : refused) EXPECT_FALSE(PKCS7::DigestInfo().parse(dertest::item(hex(r)))) << r;
}

TEST_F(Pkcs7Test, Pkcs12FilesFromOpenssl) {
  // The rows cover default encryption, no encryption at all, a SHA-1 MAC and no MAC. With NONE the
  // safes hold plain data, so the loop below meets both kinds of content.
  struct Case {
    const char* options;
    bool parses;
  } cases[] = {
      {"", true},
      {"-keypbe NONE -certpbe NONE", true},
      {"-macalg sha1", true},
      {"-nomac", false},  // a PFX without MAC data is refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(run("openssl pkcs12 -export " + std::string(c.options) + " -in " + path("rsa.pem") + " -inkey " +
                  path("rsa.key") + " -passout pass:Marovia -out " + path("p.p12"))
                  .status,
              0);
    ByteArray der = dertest::readFile(path("p.p12"));
    PKCS12::Pfx pfx;
    EXPECT_EQ(pfx.parse(der), c.parses);
    // The version reads 3 in the refused case as well, so it says nothing about whether parse()
    // succeeded.
    EXPECT_EQ(pfx.getVersion(), 3);

    // Each ContentInfo of the authenticated safe.
    CAsn1ItemContainer top;
    ASSERT_TRUE(top.parse(dertest::item(der).getValue()));
    CAsn1ItemBase authSafeItem;
    // Item 0 of the PFX is the version, 1 the authenticated safe and 2 the MAC data. The safe is
    // read here on its own, so it is checked even for the file that Pfx refuses.
    top.getItem(1, authSafeItem);
    PKCS12::AuthSafe authSafe;
    ASSERT_TRUE(authSafe.parse(authSafeItem));
    CAsn1ItemContainer infos;
    // Two layers come off here: the OCTET STRING around the safe and then the SEQUENCE inside it.
    // What is left is the row of ContentInfo elements, two in these files.
    ASSERT_TRUE(infos.parse(dertest::item(dertest::item(authSafe.getContent()).getValue()).getValue()));
    ASSERT_EQ(infos.itemCount(), 2u);
    for (unsigned i = 0; i < infos.itemCount(); ++i) {
      CAsn1ItemBase info;
      infos.getItem(i, info);
      EXPECT_TRUE(PKCS12::SafeContents::parse(info)) << i;
    }
    // Without a MAC the PFX has no item 2, so the MAC data is read only for the files that parse.
    if (c.parses) {
      CAsn1ItemBase mac;
      top.getItem(2, mac);
      EXPECT_TRUE(PKCS12::MacData().parse(mac.getEncodingData()));
    }
  }
}

TEST(Pkcs12SafeBag, BagShapes) {
  // The whole OID element is 13 octets and its last octet is the bag type, here 3. With the 6
  // octets of [0] value the bag is 19 = 0x13 long, and an empty attribute SET makes it 21 = 0x15.
  const std::string certBagOid = "06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 03";
  struct Case {
    std::string der;
    bool ok;
  } cases[] = {
      {"30 13 " + certBagOid + " A0 04 04 02 AB CD", true},
      {"30 15 " + certBagOid + " A0 04 04 02 AB CD 31 00", true},
      {"30 13 06 0B 2A 86 48 86 F7 0D 01 0C 0A 01 07 A0 04 04 02 AB CD", false},  // bag type 7
      {"30 13 06 0B 2A 86 48 86 F7 0D 01 0C 0A 02 03 A0 04 04 02 AB CD", false},  // other prefix
      {"30 13 " + certBagOid + " A1 04 04 02 AB CD", false},                      // value not [0]
      {"30 0D " + certBagOid, false},                                             // no value
      {"30 15 " + certBagOid + " A0 04 04 02 AB CD 30 00", false},                // attributes not a SET
  };
  // The accepted bags hold just AB CD in an OCTET STRING, so parse() checks the frame of a bag and
  // not whether its value is a real certificate.
  for (const Case& c : cases) EXPECT_EQ(PKCS12::SafeBag::parse(dertest::item(hex(c.der))), c.ok) << c.der;
  // Empty input and an empty SEQUENCE must come back as false.
  EXPECT_FALSE(PKCS12::Pfx().parse(ByteArray()));
  EXPECT_FALSE(PKCS12::MacData().parse(hex("30 00")));
}
