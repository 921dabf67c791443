// PKCS#10 requests built here, signed as the key would sign them, and
// checked by the openssl CLI.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "CertParser.h"
#include "Pkcs10.h"
#include "Sm2.h"
#include "X509Certificate.h"
#include "der_test_peer.h"

using dertest::fromString;
using dertest::fromVector;
using dertest::hex;
using dertest::run;
using dertest::ToSpacedHex;
using PKCS10::CertificationRequest;
using PKCS10::CertificationRequestInfo;

namespace {

// Builds certification requests with the library, signs them with keys made on the spot and lets
// the openssl CLI judge the result. A body's Encode() bytes go to rsaSign() or the SM2 functions,
// CertificationRequest::make() joins body, algorithm and signature, and the DER goes through a
// scratch folder to openssl and requestParts(). The request carries the body as make() writes it
// while the signature covers Encode(), so the signing tests compare the two first. The later tests
// need no key: they pin exact layouts, setter rules and refused DER. loadKey() returns null for a
// file that cannot be opened or read, and its caller frees the key.
EVP_PKEY* loadKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  return key;
}

// BN_bn2bin writes the bare big-endian magnitude, so a 2048-bit modulus gives 256 octets with the
// top bit set and no 00 sign octet in front. Only the modulus is handed to setPublicKey(), so
// openssl's check of the request also depends on the exponent written there matching the generated
// key's.
ByteArray rsaModulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  // With n null on entry the call allocates the BIGNUM, which is why this function has to free it.
  EVP_PKEY_get_bn_param(key, "n", &n);
  std::vector<unsigned char> bytes(BN_num_bytes(n));
  BN_bn2bin(n, bytes.data());
  BN_free(n);
  return fromVector(bytes);
}

// PKCS#1 v1.5 signature of `data` as the key would make it.
ByteArray rsaSign(EVP_PKEY* key, const EVP_MD* md, const ByteVector& data) {
  // EVP_DigestSign hashes and signs in one go, so data is the plain message and not a digest. It
  // is called twice: with a null buffer it gives the largest size, then it writes the signature
  // and sets the real length.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  std::vector<unsigned char> sig;
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, data.data(), data.size()) == 1) {
    sig.resize(length);
    // A failed signing sets the length to 0, so the caller gets an empty array and not a buffer of
    // zeros.
    if (EVP_DigestSign(ctx, sig.data(), &length, data.data(), data.size()) != 1) length = 0;
    sig.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  return fromVector(sig);
}

// Both texts are whole DER elements with tag and length. "05 00" is the NULL that RSA identifiers
// carry, while an EC key passes its curve OID as the parameters.
AlgorithmIdentifier algorithmOf(const char* oidElement, const char* parameters) {
  AlgorithmIdentifier algorithm;
  algorithm.setAlgorithmOID(hex(oidElement));
  algorithm.setParameters(hex(parameters));
  return algorithm;
}

// The names are set in the order C, O, CN. RFC 2253 printing runs backwards, so openssl shows this
// subject as CN first and C last.
DistinguishName subjectName() {
  DistinguishName name;
  name.setConturyName("CN", DistinguishName::PrintableString);
  name.setOrganizationName(fromString("马罗维亚银行"), DistinguishName::UTF8String);
  name.setCommonName(fromString("网银用户"), DistinguishName::UTF8String);
  return name;
}

// Random source in the callback shape the SM2 functions take: 0 means success, whereas RAND_bytes
// reports success as 1. The context argument is unused, so callers pass nullptr.
int randomBytes(void*, unsigned char* out, size_t length) {
  return RAND_bytes(out, static_cast<int>(length)) == 1 ? 0 : -1;
}

// The request's top-level parts as openssl asn1parse cuts them.
std::vector<ByteArray> requestParts(const std::string& path) {
  // asn1parse prints the offset, depth, header length and content length of an element on its
  // line. Depth 1 marks the direct children of the outer SEQUENCE, and header plus length from the
  // offset copies the child whole. A child printed as "4:d=1 hl=4 l= 500" becomes the 504 octets
  // from offset 4.
  std::vector<ByteArray> parts;
  ByteArray der = dertest::readFile(path);
  std::istringstream in(run("openssl asn1parse -inform DER -in " + path).out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned offset, depth, header, length;
    if (std::sscanf(line.c_str(), " %u:d=%u hl=%u l=%u", &offset, &depth, &header, &length) == 4 && depth == 1)
      parts.push_back(der.sub(offset, header + length));
  }
  return parts;
}

}  // namespace

// The public key that openssl verifies with is the one inside the request, so "verify OK" shows
// that the key info, the signed body and the signature algorithm fit together.
TEST(Pkcs10Request, RsaRequestsVerifyWithOpenssl) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir.file("rsa.key")).status, 0);
  EVP_PKEY* key = loadKey(dir.file("rsa.key"));
  ASSERT_NE(key, nullptr);

  SubjectPublicKeyInfo info;
  info.setAlgorithmIdentifier(algorithmOf("06 09 2A 86 48 86 F7 0D 01 01 01", "05 00"));
  info.setPublicKey(rsaModulus(key));

  // algo picks the identifier written into the request and md the digest used for signing. The two
  // must name the same hash in a row, or openssl rejects the signature. The identifiers differ in
  // the last OID octet, 05 for SHA-1 and 04 for MD5.
  struct Case {
    SignatureAlgo algo;
    const EVP_MD* md;
    const char* algorithmDer;
  } cases[] = {
      {SHA1_WITH_RSA, EVP_sha1(), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00"},
      {MD5_WITH_RSA, EVP_md5(), "30 0D 06 09 2A 86 48 86 F7 0D 01 01 04 05 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithmDer);
    CertificationRequestInfo body;
    ASSERT_TRUE(body.setVersion(0));
    ASSERT_TRUE(body.setSuject(subjectName()));
    ASSERT_TRUE(body.setPublicKeyInfo(info));
    ByteVector signedBytes = body.Encode();
    EXPECT_EQ(ToSpacedHex(body.make()), ToSpacedHex(signedBytes));  // the bytes signed are the bytes sent

    ByteArray request = CertificationRequest::make(body, c.algo, rsaSign(key, c.md, signedBytes));
    ASSERT_FALSE(request.isEmpty());
    dertest::writeFile(dir.file("req.der"), request);
    // 2>&1 gathers openssl's status messages along with the subject, and -esc_msb stops it from
    // escaping the UTF-8 octets, which the subject comparison below needs.
    dertest::Result verified =
        run("openssl req -inform DER -in " + dir.file("req.der") + " -verify -noout -subject -nameopt RFC2253,-esc_msb 2>&1");
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_NE(verified.out.find("verify OK"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("CN=网银用户,O=马罗维亚银行,C=CN"), std::string::npos) << verified.out;
    // The three children are the body, the signature algorithm and the signature. The first must
    // equal the signed bytes octet for octet.
    std::vector<ByteArray> parts = requestParts(dir.file("req.der"));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(ToSpacedHex(parts[0]), ToSpacedHex(fromVector(signedBytes)));
    EXPECT_EQ(ToSpacedHex(parts[1]), c.algorithmDer);

    // The request reads back and writes the same bytes again.
    CertificationRequest parsed;
    ASSERT_TRUE(parsed.parse(dertest::item(request)));
    EXPECT_EQ(ToSpacedHex(parsed.make()), ToSpacedHex(request));
    EXPECT_EQ(ToSpacedHex(fromVector(parsed.Encode())), ToSpacedHex(request));
  }
  EVP_PKEY_free(key);
}

// Subject and key info come out of a parsed certificate here. The signature is made with that
// certificate's own private key, so it verifies only if the key info passes from certificate to
// request unchanged.
TEST(Pkcs10Request, KeyInfoTakenFromACertificate) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir.file("k.pem") +
                " -subj /CN=cert -days 2 -addext basicConstraints=CA:TRUE -outform DER -out " + dir.file("c.der"))
                .status,
            0);
  CX509Certificate cert;
  ASSERT_TRUE(cert.loadFromFile(dir.file("c.der").c_str()));
  CertificationRequestInfo body;
  body.setVersion(0);
  body.setSuject(cert.subject());
  ASSERT_TRUE(body.setPublicKeyInfo(cert.publicKeyInfo()));
  ByteVector signedBytes = body.Encode();
  EXPECT_EQ(ToSpacedHex(body.make()), ToSpacedHex(signedBytes));

  EVP_PKEY* key = loadKey(dir.file("k.pem"));
  ASSERT_NE(key, nullptr);
  dertest::writeFile(dir.file("req.der"), CertificationRequest::make(body, SHA1_WITH_RSA, rsaSign(key, EVP_sha1(), signedBytes)));
  EVP_PKEY_free(key);
  dertest::Result verified = run("openssl req -inform DER -in " + dir.file("req.der") + " -verify -noout 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("verify OK"), std::string::npos) << verified.out;
}

// An SM2 signature covers e, the SM3 hash of Z followed by the message, where Z binds the signer's
// ID, the curve and the public key. Z therefore has to be computed before e, and e before the
// signature.
TEST(Pkcs10Request, Sm2RequestSignatureVerifiesWithOpenssl) {
  testsupport::ScratchDir dir;
  mbedtls_ecp_keypair key;
  tuvk_sm2_init(&key);
  ASSERT_EQ(tuvk_sm2_genkey(&key, randomBytes, nullptr), 0);
  // An uncompressed point on a 256-bit curve takes 65 octets: the marker 04 and two coordinates of
  // 32 octets.
  unsigned char point[65];
  size_t pointLength = 0;
  ASSERT_EQ(mbedtls_ecp_point_write_binary(&key.grp, &key.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &pointLength, point,
                                           sizeof point),
            0);

  SubjectPublicKeyInfo info;
  // The algorithm is the general EC public key OID and the parameters name the SM2 curve. The
  // curve OID ends in 82 2D, which is 2 * 128 + 45 = 301.
  info.setAlgorithmIdentifier(algorithmOf("06 07 2A 86 48 CE 3D 02 01", "06 08 2A 81 1C CF 55 01 82 2D"));
  Asn1BitString publicKey;
  publicKey.setValue(ByteArray(point, static_cast<unsigned>(pointLength)));
  info.setPublicKey(publicKey);

  CertificationRequestInfo body;
  body.setVersion(0);
  body.setSuject(subjectName());
  ASSERT_TRUE(body.setPublicKeyInfo(info));
  ByteVector signedBytes = body.Encode();
  EXPECT_EQ(ToSpacedHex(body.make()), ToSpacedHex(signedBytes));

  unsigned char z[32], e[32], sig[TUVK_SM2_MAX_SIGNATURE];
  size_t sigLength = 0;
  ASSERT_EQ(tuvk_sm2_get_z(&key.grp, z, TUVK_SM2_DEFAULT_ID, sizeof TUVK_SM2_DEFAULT_ID, &key.Q), 0);
  ASSERT_EQ(tuvk_sm2_get_e(&key.grp, e, signedBytes.data(), signedBytes.size(), z), 0);
  ASSERT_EQ(tuvk_sm2_write_signature(&key, TUVK_SM2_DIGEST_SM3, e, sizeof e, sig, &sigLength, randomBytes, nullptr), 0);
  // Z, e and the signature are plain buffers by now and the point was copied into the key info, so
  // nothing below needs the key.
  tuvk_sm2_free(&key);

  ByteArray request = CertificationRequest::make(body, SM2_ELLIPTIC_CURVE, ByteArray(sig, static_cast<unsigned>(sigLength)));
  dertest::writeFile(dir.file("req.der"), request);
  std::vector<ByteArray> parts = requestParts(dir.file("req.der"));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(ToSpacedHex(parts[0]), ToSpacedHex(fromVector(signedBytes)));
  // The request names the SM2 curve OID, ending in 301, with a NULL as its signature algorithm.
  // The length 0C is 12: ten octets of OID element and two of NULL. The signature is verified from
  // its separate parts below, where the command line names the digest.
  EXPECT_EQ(ToSpacedHex(parts[1]), "30 0C 06 08 2A 81 1C CF 55 01 82 2D 05 00");
  ASSERT_GT(parts[2].length(), 3u);

  // The BIT STRING carries the DER signature behind its unused-bits octet.
  CAsn1ItemBase bits = dertest::item(parts[2]);
  ASSERT_EQ(bits.getTag(), 3u);
  dertest::writeFile(dir.file("sig.der"), bits.getValue().sub(1));
  dertest::writeFile(dir.file("body.der"), parts[0]);
  dertest::writeFile(dir.file("spki.der"), fromVector(info.Encode()));
  ASSERT_EQ(run("openssl pkey -pubin -inform DER -in " + dir.file("spki.der") + " -out " + dir.file("pub.pem")).status, 0);
  // With -rawin openssl hashes the input itself, including Z, so it gets the body and not e. The
  // distid must be the ID that went into Z, or the hashes differ and a good signature fails.
  dertest::Result verified = run("openssl pkeyutl -verify -pubin -inkey " + dir.file("pub.pem") + " -rawin -in " +
                                 dir.file("body.der") + " -sigfile " + dir.file("sig.der") +
                                 " -digest sm3 -pkeyopt distid:1234567812345678 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("Signature Verified Successfully"), std::string::npos) << verified.out;
}

// The byte comparison holds only if the subject's string types, the key, the algorithm and the
// signature are kept as read from a request the library did not make.
TEST(Pkcs10Request, OpensslRequestReadsAndWritesBack) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(run("openssl req -new -newkey rsa:2048 -nodes -keyout " + dir.file("k.pem") +
                " -subj /C=CN/O=Marovia/CN=peer -outform DER -out " + dir.file("plain.der"))
                .status,
            0);
  ASSERT_EQ(run("openssl req -new -key " + dir.file("k.pem") +
                " -subj /CN=ext -addext subjectAltName=DNS:example.cn -outform DER -out " + dir.file("attrs.der"))
                .status,
            0);
  ByteArray plain = dertest::readFile(dir.file("plain.der"));
  CertificationRequest request;
  ASSERT_TRUE(request.parse(dertest::item(plain)));
  EXPECT_EQ(ToSpacedHex(request.make()), ToSpacedHex(plain));

  // A request with attributes parses; the attributes are not kept.
  CertificationRequest withAttributes;
  EXPECT_TRUE(withAttributes.parse(dertest::item(dertest::readFile(dir.file("attrs.der")))));
}

// A refused value leaves the earlier one in place: after setVersion(4) fails the version is still
// 2, and after two refused key infos the good one is still there.
TEST(Pkcs10Body, SettersRefuseBadInput) {
  CertificationRequestInfo body;
  EXPECT_EQ(body.getVersion(), 0);
  EXPECT_TRUE(body.setVersion(2));
  EXPECT_FALSE(body.setVersion(4));
  EXPECT_EQ(body.getVersion(), 2);

  SubjectPublicKeyInfo good;
  good.setAlgorithmIdentifier(algorithmOf("06 09 2A 86 48 86 F7 0D 01 01 01", "05 00"));
  // The setter wants a key that is present, not a plausible one, so three octets do.
  good.setPublicKey(hex("C1 02 03"));
  ASSERT_TRUE(body.setPublicKeyInfo(good));

  SubjectPublicKeyInfo noKey;
  noKey.setAlgorithmIdentifier(good.getAlgorithmIdentifier());
  EXPECT_FALSE(body.setPublicKeyInfo(noKey));
  SubjectPublicKeyInfo noOid;
  noOid.setPublicKey(good.getPublicKey());
  EXPECT_FALSE(body.setPublicKeyInfo(noOid));
  EXPECT_EQ(ToSpacedHex(body.getPublicKeyInfo().make()), ToSpacedHex(good.make()));
}

// Pins the body octet by octet: version 0, the name, the key info and an empty attribute field A0
// 00. The name's lengths nest: the OID takes 5 octets and the string 4, giving 09 for the
// SEQUENCE, 0B for the SET around it and 0D for the Name.
TEST(Pkcs10Body, CountryOnlyBodyLayout) {
  SubjectPublicKeyInfo info;
  info.setAlgorithmIdentifier(algorithmOf("06 09 2A 86 48 86 F7 0D 01 01 01", "05 00"));
  info.setPublicKey(hex("C1 02 03"));
  DistinguishName subject;
  subject.setConturyName("CN", DistinguishName::PrintableString);
  CertificationRequestInfo body;
  body.setVersion(0);
  body.setSuject(subject);
  body.setPublicKeyInfo(info);
  ByteArray expectedValue = hex("02 01 00 30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E") + fromVector(info.Encode()) +
                            hex("A0 00");
  CAsn1ItemBase expected(16);
  expected.setValue(expectedValue);
  EXPECT_EQ(ToSpacedHex(fromVector(body.Encode())), ToSpacedHex(expected.getEncodingData()));
  EXPECT_EQ(ToSpacedHex(body.make()), ToSpacedHex(expected.getEncodingData()));

  // Added attributes go into Encode()'s [0] field only.
  CAsn1ItemBase attribute(16);
  // The value is 7 octets, a 5-octet OID element and an empty SET. Its header makes it 9, hence
  // the A0 09 in the search below.
  attribute.setValue(hex("06 03 55 1D 11 31 00"));
  EXPECT_TRUE(body.addAttributes(attribute));
  EXPECT_FALSE(body.addAttributes(CAsn1ItemBase()));
  ByteVector encoded = body.Encode();
  // indexOf() gives 0xFFFFFFFF when the octets are not found.
  EXPECT_NE(fromVector(encoded).indexOf(hex("A0 09 30 07 06 03 55 1D 11 31 00")), 0xFFFFFFFFu);
  EXPECT_EQ(ToSpacedHex(body.make()), ToSpacedHex(expected.getEncodingData()));
  EXPECT_EQ(ToSpacedHex(body.getAttributes().getValue()), "30 07 06 03 55 1D 11 31 00");
}

TEST(Pkcs10Request, StaticMakeEdgeCases) {
  CertificationRequestInfo body;
  body.setVersion(0);
  // 6 is not an algorithm make() can write, and the result is an empty array and no half-built
  // request.
  EXPECT_TRUE(CertificationRequest::make(body, static_cast<SignatureAlgo>(6), hex("01")).isEmpty());

  // A 256-octet signature starting with 00 checks both the long length form and that the leading
  // zero survives. With the unused-bits octet the content is 257 = 0x0101 octets, so the header is
  // 03 82 01 01, followed by 00 for unused bits and then the signature's own 00 and 5A.
  ByteArray signature = hex("00") + ByteArray(static_cast<unsigned char>(0x5A), 255);
  ByteArray request = CertificationRequest::make(body, SHA1_WITH_RSA, signature);
  EXPECT_NE(request.indexOf(hex("03 82 01 01 00 00 5A")), 0xFFFFFFFFu);
}

TEST(Pkcs10Request, RefusedShapes) {
  const char* bodies[] = {
      "30 06 02 01 00 30 01 00",          // two items
      "31 07 02 01 00 30 00 30 00",       // a SET
      "30 09 04 01 00 30 00 30 00 A0 00", // version not an INTEGER
  };
  for (const char* der : bodies) EXPECT_FALSE(CertificationRequestInfo().parse(dertest::item(hex(der)))) << der;

  // Both have an empty SEQUENCE as the body. The first also stops after the algorithm, without a
  // signature, and the second has a fourth item, a NULL, behind it.
  const char* requests[] = {
      "30 06 30 00 30 02 06 00",
      "30 0B 30 00 30 02 06 00 03 01 00 05 00",
  };
  for (const char* der : requests) EXPECT_FALSE(CertificationRequest().parse(dertest::item(hex(der)))) << der;
}
