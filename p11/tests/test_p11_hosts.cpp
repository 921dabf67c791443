// The module in a host of its own: pkcs11-tool loads it by path.
#include <gtest/gtest.h>

#include <string>

#include "Hex.h"
#include "KeyEmulatorFixture.h"
#include "TestSupport.h"

namespace {

// Each tool() call is a new process that loads the module afresh, so no session or login lasts
// from one call to the next; what they share is the emulated key, which the test must plug first.
class P11Tool : public ::testing::Test {
 protected:
  // pkcs11-tool with the module; its exit status, output in `output`.
  int tool(std::vector<std::string> arguments, std::string& output) {
    // The program and module path go in front, so callers pass only the options of the action they
    // want.
    arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", TUVK_P11_LIBRARY});
    return testsupport::RunProgram(arguments, "", &output, 60);
  }
  KeyEmulator emulator_;
};

TEST_F(P11Tool, ListsTheSlotTheMechanismsAndDrawsRandomBytes) {
  ASSERT_TRUE(emulator_.started());
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  std::string output;
  ASSERT_EQ(tool({"-L"}, output), 0) << output;
  EXPECT_NE(output.find("TUVK VANT USBKey SLOT 2G"), std::string::npos) << output;
  EXPECT_NE(output.find("token manufacturer : TUVK VANT"), std::string::npos) << output;
  EXPECT_NE(output.find("token model        : USB Key"), std::string::npos) << output;
  // The token information has a serial field of 16 bytes and PadField cuts longer text, so only
  // the first 16 characters can be compared.
  EXPECT_NE(output.find("serial num         : " + emulator_.state("sg0").serial().substr(0, 16)), std::string::npos)
      << output;
  EXPECT_NE(output.find("pin min/max        : 6/8"), std::string::npos) << output;

  ASSERT_EQ(tool({"-M"}, output), 0) << output;
  size_t mechanisms = 0;
  // Counts the output lines indented by two spaces, one for each mechanism; the heading is not
  // indented and stays out of the count.
  for (size_t at = output.find("\n  "); at != std::string::npos; at = output.find("\n  ", at + 1)) ++mechanisms;
  EXPECT_EQ(mechanisms, 17u) << output;
  EXPECT_NE(output.find("RSA-PKCS-KEY-PAIR-GEN, keySize={1024,2048}, hw, generate_key_pair"), std::string::npos)
      << output;
  EXPECT_NE(output.find("SHA-1, digest"), std::string::npos) << output;

  const std::string randomFile = "/tmp/p11-random.bin";  // the test's private /tmp
  ASSERT_EQ(tool({"--generate-random", "32", "--output-file", randomFile}, output), 0) << output;
  // Random content has no expected value, so only the amount is checked.
  EXPECT_EQ(testsupport::ReadAll(randomFile).size(), 32u);
}

// The enrolled key's RSA pair (slot 81): CKA_ID from its attribute file, the
// certificate from its certificate file.
std::string StoredId(KeyState& key) { return key.file("0181").substr(2 * 157, 2 * 20); }

// Cuts the certificate out of its file by its own DER length, since the file may hold more bytes
// after it. The two length bytes count what follows the 4-byte header: 30 82 03 10 means 784 + 4 =
// 788 bytes. This reads only the 82 form of the length.
std::string StoredCertificate(KeyState& key) {
  const testsupport::Bytes file = testsupport::FromHex(key.file("0281"));
  const size_t length = ((static_cast<size_t>(file[2]) << 8) | file[3]) + 4;  // 30 82 hh ll
  return std::string(file.begin(), file.begin() + static_cast<long>(length));
}

// The public key comes from the certificate read through the module, and openssl checks the
// module's signature with it. This ties the certificate to the private key on the device without
// relying on the module's own verification, which is tested afterwards.
TEST_F(P11Tool, ObjectsSigningVerificationAndDigestsAgainstOpenssl) {
  ASSERT_TRUE(emulator_.started());
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "enrolled"));
  KeyState key = emulator_.state("sg0");
  const std::string id = StoredId(key);
  testsupport::ScratchDir work("p11-tool");
  std::string output;

  // A search finds one object: the first public key.
  ASSERT_EQ(tool({"-O"}, output), 0) << output;
  // CKA_MODULUS_BITS is kept as the key gives it (2 bytes, big-endian), so
  // the tool's bit count is not looked at.
  EXPECT_NE(output.find("Public Key Object; RSA"), std::string::npos) << output;
  EXPECT_EQ(output.find("Certificate Object"), std::string::npos) << output;
  EXPECT_NE(output.find("label:      RSA signing key"), std::string::npos) << output;
  EXPECT_NE(output.find("ID:         " + id), std::string::npos) << output;

  const std::string certificate = work.file("cert.der");
  ASSERT_EQ(tool({"--read-object", "--type", "cert", "--id", id, "--output-file", certificate}, output), 0) << output;
  // The later checks take their public key from this file, so the test stops here if it differs
  // from what the key stores.
  ASSERT_EQ(testsupport::ReadAll(certificate), StoredCertificate(key));
  const std::string publicKey = work.file("public.pem");
  ASSERT_EQ(testsupport::RunProgram({"openssl", "x509", "-inform", "DER", "-in", certificate, "-pubkey", "-noout",
                                     "-out", publicKey},
                                    "", &output),
            0)
      << output;

  const std::string data = work.file("data.bin");
  testsupport::WriteAll(data, std::string("transfer 100.00 MVR to account 4711\n"));
  std::string sha256;
  ASSERT_EQ(testsupport::RunProgram({"openssl", "dgst", "-sha256", "-binary", data}, "", &sha256), 0);
  ASSERT_EQ(sha256.size(), 32u);
  const testsupport::Bytes prefix = testsupport::FromHex("3031300d060960864801650304020105000420");
  const std::string digestInfo = work.file("digestinfo.bin");
  // RSA-PKCS signs the input as given, without hashing it, so the input must already be a
  // DigestInfo: 19 prefix bytes and the 32 of the digest, 51 in all. SlotObject::signature refuses
  // anything but a SHA-1 or SHA-256 one.
  testsupport::WriteAll(digestInfo, std::string(prefix.begin(), prefix.end()) + sha256);

  const std::string signature = work.file("signature.bin");
  // Login and signing have to be in one call, because the login ends with the process.
  ASSERT_EQ(tool({"--sign", "-m", "RSA-PKCS", "--login", "--pin", "90817263", "--input-file", digestInfo,
                  "--output-file", signature},
                 output),
            0)
      << output;
  // 256 bytes is the size for a 2048-bit key. The openssl check that follows also covers the byte
  // order, since the key answers least significant byte first and the module reverses it.
  ASSERT_EQ(testsupport::ReadAll(signature).size(), 256u);
  ASSERT_EQ(testsupport::RunProgram({"openssl", "dgst", "-sha256", "-verify", publicKey, "-signature", signature, data},
                                    "", &output),
            0)
      << output;

  // Here the module gets the data itself and does the hashing, so the mechanism differs from the
  // one used for signing. No login is given, as only the public key is needed.
  ASSERT_EQ(tool({"--verify", "-m", "SHA256-RSA-PKCS", "--input-file", data, "--signature-file", signature}, output), 0)
      << output;
  EXPECT_NE(output.find("Signature is valid"), std::string::npos) << output;
  std::string altered = testsupport::ReadAll(signature);
  // Flipping one bit keeps the length valid, so the refusal must come from the verification
  // itself.
  altered[100] = static_cast<char>(altered[100] ^ 0x01);
  const std::string alteredFile = work.file("altered.bin");
  testsupport::WriteAll(alteredFile, altered);
  // The exit status is left unchecked; the printed verdict decides.
  tool({"--verify", "-m", "SHA256-RSA-PKCS", "--input-file", data, "--signature-file", alteredFile}, output);
  EXPECT_NE(output.find("Invalid signature"), std::string::npos) << output;

  const std::string hash = work.file("hash.bin");
  ASSERT_EQ(tool({"--hash", "-m", "SHA256", "--input-file", data, "--output-file", hash}, output), 0) << output;
  EXPECT_EQ(testsupport::ReadAll(hash), sha256);
}

}  // namespace

namespace {

// PyKCS11 through the system's python3: one table script of tests/ against
// one key of the profile; the script prints "ok" when every check holds.
class P11PyKcs11 : public P11Tool {
 protected:
  // Uses the base class only for its emulator, since python3 is the host here. The script gets the
  // module's path and the PIN as arguments. Exit status 0 and the printed "ok" are both required,
  // so a script that ends early without an error still fails the test.
  void run(const std::string& script, const std::string& profile) {
    ASSERT_TRUE(emulator_.started());
    ASSERT_TRUE(emulator_.plug("sg0", "7007", profile));
    std::string output;
    EXPECT_EQ(testsupport::RunProgram(
                  {"/usr/bin/python3", std::string(TUVK_P11_SOURCE_DIR "/tests/") + script, TUVK_P11_LIBRARY, "90817263"},
                  "", &output, 120),
              0)
        << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
  }
};

TEST_F(P11PyKcs11, SessionsLoginAndRandom) { run("pykcs11_session_table.py", "blank"); }

TEST_F(P11PyKcs11, ObjectsAttributesAndDigests) { run("pykcs11_object_table.py", "enrolled"); }

}  // namespace
