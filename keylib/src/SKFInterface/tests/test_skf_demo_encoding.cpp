// The demo flows' encoding helpers against the openssl program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DemoBlocks.h"
#include "DemoMaterial.h"
#include "Hex.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::ToHex;

// openssl's text of a DER certificate in another form ("PEM", or "DER"
// for the subject key as openssl reads it out of "-pubkey").
std::string openssl(const std::vector<std::string>& args, const Bytes& der) {
  testsupport::ScratchDir scratch;
  const std::string path = scratch.path() + "/cert.der";
  testsupport::WriteAll(path, der);
  std::vector<std::string> argv = {"openssl", "x509", "-inform", "DER", "-in", path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  EXPECT_EQ(testsupport::RunProgram(argv, "", &output), 0);
  return output;
}

TEST(SkfDemoEncoding, LengthBytes) {
  const struct {
    unsigned long length;
    const char* hex;
  } cases[] = {
      {0, "00"},       {127, "7f"},       {128, "8180"},         {255, "81ff"},
      {256, "820100"}, {65535, "82ffff"}, {65536, "8400010000"}, {0x12345678, "8412345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(EncodeLength1(c.length)), c.hex) << c.length;
}

TEST(SkfDemoEncoding, PemOfEachCertificateEqualsOpenssl) {
  for (const char* hex : {demo::kRsaCertificateHex, demo::kSm2SignCertificateHex, demo::kSm2ExchangeCertificateHex}) {
    const Bytes der = FromHex(hex);
    EXPECT_EQ(DerToPem(der, "CERTIFICATE"), openssl({"-outform", "PEM"}, der));
  }
  // Lengths around the line width: 48 bytes make exactly one full line.
  for (size_t n : {0u, 1u, 47u, 48u, 49u, 96u}) {
    const std::string pem = DerToPem(Bytes(n, 0xA5), "X");
    EXPECT_EQ(pem.rfind("-----BEGIN X-----\n", 0), 0u) << n;
    EXPECT_EQ(pem.find("\n\n"), std::string::npos) << n;
  }
}

TEST(SkfDemoEncoding, SubjectKeysOfTheMaterial) {
  // The RSA modulus as openssl prints it.
  const Bytes rsa = FromHex(demo::kRsaCertificateHex);
  std::string modulus = openssl({"-noout", "-modulus"}, rsa);
  modulus = modulus.substr(modulus.find('=') + 1);
  modulus.erase(modulus.find_last_not_of("\n") + 1);
  std::vector<unsigned char> key;
  ASSERT_TRUE(getCertPubkey(false, rsa, key));
  EXPECT_EQ(ToHex(key, testsupport::HexCase::Upper), modulus);
  EXPECT_FALSE(getCertPubkey(true, rsa, key));

  // The exchange certificate carries the built-in SM2 public key.
  ASSERT_TRUE(getCertPubkey(true, FromHex(demo::kSm2ExchangeCertificateHex), key));
  EXPECT_EQ("04" + ToHex(key), demo::kSm2PublicKeyHex);
  EXPECT_FALSE(getCertPubkey(false, FromHex(demo::kSm2SignCertificateHex), key));
  EXPECT_FALSE(getCertPubkey(true, Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, key));
  EXPECT_FALSE(getCertPubkey(true, Bytes(), key));
}

TEST(SkfDemoEncoding, NamesAndFixedFragments) {
  const char list[] = "first\0second\0\0tail";
  std::vector<std::string> names;
  getStringList(list, sizeof list, names);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  getStringList(list, 8, names);  // cut inside the second name: nothing past it is read
  EXPECT_EQ(names, (std::vector<std::string>{"first", "se"}));
  getStringList(nullptr, 4, names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ToHex(BuildName()), "310d300b0603550403130674657374");
}

}  // namespace
