// The libketrina stand-in: SM2 to the key text with Base64 out, checked
// both ways against openssl pkeyutl with the stand-in's test key, and the
// error codes of each failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "ketrina.h"

namespace {

using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// Has to match the key pair inside the library and the one in KETRINA_TEST_KEY; otherwise neither
// direction of the openssl exchange opens.
constexpr const char* kPublicKeyHex =
    "04fb01620831b66c383d809fe8974e539175652cfe95ea433828946d6098c26286f4662f718be4ca9806a2d9a797230719e550fdc572a5a2"
    "74f23d9d8cab2f09c0";

// Gives an empty string on failure; pnRet, when passed, receives the raw result so that tests can
// tell the codes apart.
std::string Encipher(const std::string& strText, const char* pszKey = kPublicKeyHex, int* pnRet = nullptr,
                     int nRoom = 4096) {
  std::vector<char> out(static_cast<size_t>(nRoom) + 1, 0);
  const int nRet = getCipherValue(strText.c_str(), pszKey, out.data(), nRoom);
  if (pnRet != nullptr) *pnRet = nRet;
  return nRet > 0 ? std::string(out.data(), static_cast<size_t>(nRet)) : std::string();
}

// Builds strPlain from the returned count, not up to a zero byte, so plain text with zeros inside
// survives. On failure strPlain is emptied.
int Decipher(const std::string& strCipher, std::string& strPlain, int nRoom = 4096) {
  std::vector<char> out(static_cast<size_t>(nRoom) + 1, 0);
  const int nRet = getPlainValue(strCipher.c_str(), out.data(), nRoom);
  strPlain = nRet > 0 ? std::string(out.data(), static_cast<size_t>(nRet)) : std::string();
  return nRet;
}

// A nonzero exit is recorded with EXPECT, so the test goes on and shows the program's output.
std::string RunOk(const std::vector<std::string>& argv, const std::string& strInput = "") {
  std::string strOut;
  EXPECT_EQ(testsupport::RunProgram(argv, strInput, &strOut), 0) << strOut;
  return strOut;
}

class Ketrina : public ::testing::Test {
 protected:
  // The library's state lasts for the whole process, so each test starts from mode 0 and version 4
  // whatever ran before.
  void SetUp() override {
    initialize(0);
    setCipherVersion(4);
  }
};

TEST_F(Ketrina, CipherTextOpensWithOpensslAndOpensslCipherTextOpensHere) {
  ScratchDir dir;
  const std::string strText = "转账 1000.00 to 6222";
  const std::string strCipher = Encipher(strText);
  ASSERT_FALSE(strCipher.empty());
  EXPECT_EQ(strCipher.find('\n'), std::string::npos);
  WriteAll(dir.path() + "/c.b64", strCipher);
  // The second "sh" becomes $0 of the script, which makes the folder $1.
  RunOk({"sh", "-c", "base64 -d < \"$1/c.b64\" > \"$1/c.bin\"", "sh", dir.path()});
  EXPECT_EQ(RunOk({"openssl", "pkeyutl", "-decrypt", "-inkey", KETRINA_TEST_KEY, "-in", dir.path() + "/c.bin"}),
            strText);

  // openssl enciphers bytes with zeros inside; all of them come back.
  const std::string strPlain("a\0b\0\xff tail", 10);
  WriteAll(dir.path() + "/p.bin", strPlain);
  RunOk({"openssl", "pkey", "-in", KETRINA_TEST_KEY, "-pubout", "-out", dir.path() + "/pub.pem"});
  RunOk({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", dir.path() + "/pub.pem", "-in", dir.path() + "/p.bin",
       "-out", dir.path() + "/p.ct"});
  std::string strBack;
  // -w0 keeps base64 from breaking lines.
  ASSERT_EQ(Decipher(RunOk({"base64", "-w0", dir.path() + "/p.ct"}), strBack), 10);
  EXPECT_EQ(strBack, strPlain);
}

TEST_F(Ketrina, FailuresGiveTheirCodes) {
  int nRet = 0;
  Encipher("", kPublicKeyHex, &nRet);
  EXPECT_EQ(nRet, -1);
  Encipher("x", "", &nRet);
  EXPECT_EQ(nRet, -5);
  Encipher("x", "04abcd", &nRet);
  EXPECT_EQ(nRet, -8);
  std::string strOffCurve = kPublicKeyHex;
  // Alters one digit of X while the length and the 04 stay right, so the form check passes and the
  // key is refused further on.
  strOffCurve[10] = strOffCurve[10] == '0' ? '1' : '0';
  Encipher("x", strOffCurve.c_str(), &nRet);
  EXPECT_EQ(nRet, -8);
  Encipher(std::string(100, 'x'), kPublicKeyHex, &nRet, 20);
  EXPECT_EQ(nRet, -4);
  // Text and output are both unusable; -1 shows that the text is checked first.
  EXPECT_EQ(getCipherValue(nullptr, kPublicKeyHex, nullptr, 0), -1);

  std::string strPlain;
  EXPECT_EQ(getPlainValue(nullptr, nullptr, 10), -2);
  EXPECT_EQ(Decipher("", strPlain), -4);
  EXPECT_EQ(Decipher("abc", strPlain), -17);
  EXPECT_EQ(Decipher("ab!d", strPlain), -17);
  // Valid Base64 for 24 zero bytes, so decoding succeeds and the failure comes from SM2.
  EXPECT_EQ(Decipher("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", strPlain), -10);
  const std::string strCipher = Encipher(std::string(50, 'p'));
  // 49 is one byte short for the 50 of plain text; 50 is enough because no terminating zero is
  // written.
  EXPECT_EQ(Decipher(strCipher, strPlain, 49), -3);
  EXPECT_EQ(Decipher(strCipher, strPlain, 50), 50);

  // Takes the neighbours of 4 and 5 as well as the initial -1. strCipher was made under version 4,
  // so only the version can cause the refusal.
  for (int nVersion : {0, 3, 6, -1}) {
    setCipherVersion(nVersion);
    Encipher("x", kPublicKeyHex, &nRet);
    EXPECT_EQ(nRet, -20) << nVersion;
    EXPECT_EQ(Decipher(strCipher, strPlain), -20) << nVersion;
  }
  setCipherVersion(5);
  // Text enciphered under version 4 opens under 5.
  EXPECT_EQ(Decipher(strCipher, strPlain), 50);
}

TEST_F(Ketrina, ModeAndVersionStayInspectable) {
  initialize(1);
  setCipherVersion(5);
  EXPECT_EQ(ketrina_test_mode(), 1);
  EXPECT_EQ(ketrina_test_version(), 5);
  const std::string strCalls = ketrina_test_calls();
  // The record grows across all tests in the process, so only its end is compared: four entries of
  // three characters, the first two from SetUp.
  EXPECT_EQ(strCalls.substr(strCalls.size() - 12), "i0 v4 i1 v5 ");
}

}  // namespace
