// The id and the label an imported certificate gets on the key, for
// certificates the openssl program makes.

#include <gtest/gtest.h>

#include <string>

#include "CryptoPeer.h"
#include "Hex.h"
#include "SkfObjects.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

// A self-signed certificate with the given subject, as DER; empty when the
// openssl program fails.
ByteArray certificateWith(const testsupport::ScratchDir& dir, const std::string& subject) {
  std::string output;
  const int status = testsupport::RunProgram(
      {"openssl", "req", "-x509", "-utf8", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir.file("key.pem"), "-subj", subject, "-days", "30", "-outform", "DER", "-out", dir.file("cert.der")},
      "", &output);
  if (status != 0) return ByteArray();
  const Bytes der = testsupport::ReadAllBytes(dir.file("cert.der"));
  return ByteArray(der.data(), static_cast<unsigned>(der.size()));
}

std::string text(const ByteArray& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length()); }

// Whether the bytes are whole UTF-8 characters.
bool wholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(CertificateNaming, IdIsTheSha1OfTheDer) {
  testsupport::ScratchDir dir("skfnaming");
  const ByteArray cert = certificateWith(dir, "/CN=Zhang San");
  ASSERT_FALSE(cert.isEmpty());
  const Bytes der(cert.data(), cert.data() + cert.length());
  const ByteArray id = CContainerObj::GetCertID(cert);
  EXPECT_EQ(testsupport::ToHex(id.data(), id.length()), testsupport::ToHex(peer::digest("SHA1", der)));
}

TEST(CertificateNaming, LabelTable) {
  // 200 bytes of Chinese within the 64 characters a common name may have:
  // 8 four-byte characters, then 56 three-byte ones.
  std::string chinese;
  for (int i = 0; i < 8; ++i) chinese += "\xF0\xA0\xAE\xB7";
  for (int i = 0; i < 56; ++i) chinese += "\xE5\xBC\xA0";
  ASSERT_EQ(chinese.size(), 200u);

  struct Case {
    const char* what;
    std::string subject;
    const char* suffix;
    std::string expectedName;  // "" for the id as hex
  };
  const Case cases[] = {
      {"common name", "/O=Marovia Bank/CN=Zhang San", "_RSA", "Zhang San"},
      {"SM2 signing suffix", "/CN=Li Si", "_SM2_S", "Li Si"},
      {"SM2 exchange suffix", "/CN=Li Si", "_SM2_E", "Li Si"},
      {"no common name", "/O=Marovia Bank/OU=Customers", "_SM2_E", ""},
      // 123 bytes of room: the cut falls inside a character and backs off to
      // a whole one (32 + 30 * 3 = 122 bytes).
      {"long Chinese name", "/CN=" + chinese, "_RSA", chinese.substr(0, 122)},
      // 121 bytes of room: 32 + 29 * 3 = 119.
      {"long Chinese name, longer suffix", "/CN=" + chinese, "_SM2_S", chinese.substr(0, 119)},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir dir("skfnaming");
    const ByteArray cert = certificateWith(dir, c.subject);
    ASSERT_FALSE(cert.isEmpty()) << c.what;
    std::string expected = c.expectedName;
    if (expected.empty()) {
      const Bytes der(cert.data(), cert.data() + cert.length());
      expected = testsupport::ToHex(peer::digest("SHA1", der));
    }
    const std::string label = text(CContainerObj::GetCertLabel(cert, c.suffix));
    EXPECT_EQ(label, expected + c.suffix) << c.what;
    EXPECT_LE(label.size(), 127u) << c.what;
    EXPECT_TRUE(wholeUtf8(label)) << c.what;
  }

  // Bytes that are no certificate are named by their id.
  const ByteArray junk("not a certificate");
  const ByteArray id = CContainerObj::GetCertID(junk);
  EXPECT_EQ(text(CContainerObj::GetCertLabel(junk, "_RSA")), testsupport::ToHex(id.data(), id.length()) + "_RSA");
}

}  // namespace
