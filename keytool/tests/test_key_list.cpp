// The key and certificate list: certificates decoded from openssl-made DER,
// and the list rebuilt over emulated keys through the token API.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "KeyEmulatorFixture.h"
#include "KeyList.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "TokenApi.h"

namespace {

using keytooltest::CertRequest;
using keytooltest::TestCa;

ByteArray Der(const std::vector<unsigned char>& bytes) {
  return ByteArray(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// One request with what parseCert must make of it. For a refused certificate the four texts are
// empty, as the node must then stay without fields.
struct CertCase {
  const char* what;
  bool issuerHasO;
  CertRequest request;
  int result;
  const char* holder;
  const char* issuer;
  const char* from;
  const char* until;
};

// The holder comes from the subject's CN, but the issuer from the issuer's O. Two CAs are needed
// because the issuer's name belongs to the CA and not to the request.
TEST(ParseCert, FieldsOfOpensslCertificates) {
  TestCa withO("/O=Marovia Bank Test CA Org/CN=Issuing CA");
  TestCa withoutO("/CN=Issuing CA Without Org");
  ASSERT_TRUE(withO.ok());
  ASSERT_TRUE(withoutO.ok());

  // Dates lose their leading zeros and the time of day: "20240305000000Z" becomes "2024-3-5". An
  // issuer without O is no error and gives an empty text, while a v1 certificate is refused with
  // -1.
  const CertCase cases[] = {
      {"a start on 5 March 2024", true, {"/O=Customer Org/CN=Alice Customer", "20240305000000Z", "20261231235959Z"},
       0, "Alice Customer", "Marovia Bank Test CA Org", "2024-3-5", "2026-12-31"},
      // The shared certificate reader decodes a BMPString to UTF-8.
      {"a BMPString common name", true, {"/O=Customer Org/CN=张三", "20231110120000Z", "20251110120000Z"},
       0, "张三", "Marovia Bank Test CA Org", "2023-11-10", "2025-11-10"},
      {"an issuer without O", false, {"/O=Customer Org/CN=Bob Customer", "20240101000000Z", "20250101000000Z"},
       0, "Bob Customer", "", "2024-1-1", "2025-1-1"},
      {"a v1 certificate", true,
       {"/O=Customer Org/CN=Old Style", "20240305000000Z", "20261231235959Z", false}, -1, "", "", "", ""},
  };
  for (const CertCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestCa& ca = c.issuerHasO ? withO : withoutO;
    const std::vector<unsigned char> der = ca.Issue(c.request);
    ASSERT_FALSE(der.empty());
    // A new node for each case, so that no field of the case before can pass for a result.
    CertNode node;
    EXPECT_EQ(parseCert(Der(der), &node), c.result);
    EXPECT_STREQ(node.holder, c.holder);
    EXPECT_STREQ(node.issuer, c.issuer);
    EXPECT_STREQ(node.validFrom, c.from);
    EXPECT_STREQ(node.validUntil, c.until);
  }
}

// Text that is no DER and an empty array both give -1.
TEST(ParseCert, BytesThatAreNoCertificateAreRefused) {
  CertNode node;
  EXPECT_EQ(parseCert(ByteArray("not a certificate"), &node), -1);
  EXPECT_EQ(parseCert(ByteArray(), &node), -1);
}

TEST(SplitDeviceList, EntriesAndTheirEdges) {
  // "$" ends an entry and "|" parts its fields. The second entry has a fourth field, which is
  // ignored: its id text is "y", not "y|extra". "no-bars" still counts as an entry, but with an
  // empty name and protocol type 0.
  const std::vector<DeviceDescription> out = SplitDeviceList(ByteArray("/a|1|x$/b|12|y|extra$no-bars$z"));
  ASSERT_EQ(out.size(), 3u);  // the single character after the last "$" is no entry
  EXPECT_TRUE(out[0].m_devName == "/a");
  EXPECT_EQ(out[0].m_protocolType, 1);
  EXPECT_TRUE(out[0].m_idText == "x");
  EXPECT_EQ(out[1].m_protocolType, 12);
  EXPECT_TRUE(out[1].m_idText == "y");
  EXPECT_TRUE(out[2].m_devName.isEmpty());
  EXPECT_EQ(out[2].m_protocolType, 0);
  // A single character on its own is dropped just like the one after the last "$".
  EXPECT_TRUE(SplitDeviceList(ByteArray("x")).empty());
}

// The device list is static and outlives a test, so each test has to leave it empty. TearDown does
// this while the emulator, a member of the fixture, still exists.
class KeyListTest : public ::testing::Test {
protected:
  void TearDown() override { ClearDevNodeList(); }

  // The subject's CN of the certificate file of a key-pair slot, as openssl
  // reads it from the emulator's copy.
  std::string HolderByOpenssl(const std::string& key, const std::string& fileId, std::size_t* size) {
    // The emulator's state gives the file as hex text, which is turned into bytes for openssl.
    const testsupport::Bytes file = testsupport::FromHex(emulator_.state(key).file(fileId));
    testsupport::ScratchDir dir;
    testsupport::WriteAll(dir.file("cert.der"), file);
    std::string out;
    testsupport::RunProgram({"openssl", "x509", "-inform", "DER", "-in", dir.file("cert.der"), "-noout",
                             "-subject", "-nameopt", "multiline"},
                            "", &out);
    const std::string der = dir.file("cert.der");
    std::string derOut;
    // Reading the certificate and writing it again leaves out any bytes that follow it in the
    // key's file, so *size is the length of the certificate alone.
    testsupport::RunProgram({"openssl", "x509", "-inform", "DER", "-in", der, "-outform", "DER", "-out",
                             dir.file("only.der")},
                            "", &derOut);
    *size = testsupport::ReadAllBytes(dir.file("only.der")).size();
    // The multiline name format pads the field names to one width, so the blanks before "=" are
    // part of what is searched for. Without a match the result is empty, which the caller treats
    // as a failure.
    const std::string marker = "commonName                = ";
    const std::size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    return out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  }

  KeyEmulator emulator_;
};

// Compares the list with two independent sources: the emulator's socket paths and openssl's
// reading of the certificate files. The nodes are expected in the order sg0, sg1.
TEST_F(KeyListTest, TwoKeysWithTheirCertificates) {
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "enrolled"));
  ASSERT_TRUE(emulator_.plug("sg1", "700b", "blank"));
  // Starts as true, so that the false expected at the end must have been written by the refresh.
  bool locked = true;
  QString serial;
  ASSERT_EQ(RefreshDevNodeList(locked, serial), 0);
  ASSERT_EQ(DevNode::s_DevNodeList.size(), 2u);

  const DevNode* enrolled = DevNode::s_DevNodeList[0];
  const DevNode* blank = DevNode::s_DevNodeList[1];
  EXPECT_EQ(enrolled->nodeType, ZQNode::kKey);
  EXPECT_STRNE(enrolled->label, "");
  EXPECT_STREQ(blank->label, "MAROVIA USBKey");
  EXPECT_EQ(std::string(enrolled->devicePath), emulator_.socketPath("sg0", "7007"));
  EXPECT_EQ(std::string(blank->devicePath), emulator_.socketPath("sg1", "700b"));

  ASSERT_EQ(enrolled->certs.size(), 2u);
  // The certificates are listed in the order of these files, the RSA one first.
  const char* files[] = {"0281", "0282"};
  for (int i = 0; i < 2; ++i) {
    std::size_t size = 0;
    const std::string holder = HolderByOpenssl("sg0", files[i], &size);
    SCOPED_TRACE(holder);
    EXPECT_FALSE(holder.empty());
    EXPECT_EQ(std::string(enrolled->certs[i]->holder), holder);
    EXPECT_STREQ(enrolled->certs[i]->issuer, "Marovia Bank Test");
    if (i == 0) {
      EXPECT_GT(size, 1024u);  // the RSA certificate does not fit 1 KiB
    }
  }
  EXPECT_TRUE(blank->certs.empty());

  // The serial text and the flag describe the second key.
  EXPECT_EQ(serial.toStdString(), std::string(blank->serial));
  // Were the two serials equal, the check before this one could not tell which key the text came
  // from.
  EXPECT_STRNE(blank->serial, enrolled->serial);
  EXPECT_FALSE(locked);
  EXPECT_EQ(enrolled->isDefaultPin(), 1);
}

// With no key the refresh returns -2 and writes neither output. Both start with values that a
// reset would change: true and "kept".
TEST_F(KeyListTest, NoKeyLeavesFlagAndSerial) {
  bool locked = true;
  QString serial = QStringLiteral("kept");
  EXPECT_EQ(RefreshDevNodeList(locked, serial), -2);
  EXPECT_TRUE(DevNode::s_DevNodeList.empty());
  EXPECT_TRUE(locked);
  EXPECT_EQ(serial, QStringLiteral("kept"));
}

TEST_F(KeyListTest, KeyWithoutTriesIsLockedAndARebuildClosesTheOldKeys) {
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  bool locked = false;
  QString serial;
  ASSERT_EQ(RefreshDevNodeList(locked, serial), 0);
  ASSERT_EQ(DevNode::s_DevNodeList.size(), 1u);
  // Kept as a value of its own, because the rebuild below replaces the node it is read from.
  const Handle first = DevNode::s_DevNodeList[0]->handle;
  EXPECT_FALSE(locked);
  // Each wrong PIN uses up one try, and six of them leave none.
  for (int i = 0; i < 6; ++i) {
    UKeyPin wrong;
    wrong = "11111111";
    T_VerifyPin(first, wrong);
  }
  EXPECT_EQ(T_GetPinRetryTimes(first), 0);

  // A key without tries is still listed and the refresh still returns 0; only the flag reports the
  // lock.
  ASSERT_EQ(RefreshDevNodeList(locked, serial), 0);
  EXPECT_TRUE(locked);
  // The key was closed and opened again: the old handle is gone.
  EXPECT_NE(DevNode::s_DevNodeList[0]->handle, first);
  EXPECT_EQ(T_GetPinRetryTimes(first), UKEY_BAD_HANDLE);
}

}  // namespace
