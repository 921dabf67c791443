// The page's encryption functions through the handler and the libketrina
// stand-in: set-up as the stand-in sees it, round trips, result forms and
// error texts; openssl pkeyutl makes cipher texts with zero bytes inside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CefV8HandlerEx.h"
#include "HandlerCall.h"
#include "TestSupport.h"
#include "ketrina.h"

namespace {

constexpr const char* kKey =
    "04fb01620831b66c383d809fe8974e539175652cfe95ea433828946d6098c26286f4662f718be4ca9806a2d9a797230719e550fdc572a5a2"
    "74f23d9d8cab2f09c0";

std::string CallsSince(size_t nFrom) { return std::string(ketrina_test_calls()).substr(nFrom); }

// The codes run from 0 down to -20 and the negated code is the index, so -8 picks the ninth text.
// The order of the table is therefore part of the check, and the blank after the fifth code's text
// belongs to it.
TEST(KetrinaErrcodeToString, TextOfEveryCode) {
  const char* const kTexts[] = {
      "未知错误",         "加密原文为空",  "密文指针为空",    "加密原文长度错误", "密文长度错误",
      "SM2公钥为空 ",     "SN2私钥为空",   "SM2上下文错误",   "SM2参数group错误", "SM2加密错误",
      "SM2解密错误",      "SM4密钥错误",   "SM4初始化错误",   "SM4的UPDATE错误",  "SM4的FINAL错误",
      "SM3缓冲区错误",    "申请内存失败",  "BASE64编解码错误", "密文格式错误",    "HMAC失败",
      "加密库版本号错误",
  };
  for (int nCode = 0; nCode >= -20; --nCode) EXPECT_EQ(KetrinaErrcodeToString(nCode), kTexts[-nCode]) << nCode;
  // Codes beyond either end fall back to the text that 0 has, so positive codes need no entry.
  for (int nCode : {-21, 1, 100, -1000}) EXPECT_EQ(KetrinaErrcodeToString(nCode), "未知错误") << nCode;
}

TEST(KetrinaPage, SetUpSeenByTheLibrary) {
  // Taken before the handler exists, because its constructor already makes the first two calls,
  // "i0 v4 ".
  const size_t nBefore = std::string(ketrina_test_calls()).size();
  testsupport::ScratchDir dir("ketrina");
  CefV8HandlerEx handler(dir.path());
  EXPECT_EQ(CallsSince(nBefore), "i0 v4 ");
  // Only a first argument that reads as 1 switches init on: 2 gives i0, and " 1x" gives i1. The
  // _ex form passes its version on, but with one argument it drops that argument too and falls
  // back to i0 v4.
  struct Case {
    const char* pszName;
    std::vector<std::string> vecArgs;
    const char* pszCalls;
  } cases[] = {
      {"vomu_cef_ketrina_init", {"1"}, "i1 v4 "},
      {"vomu_cef_ketrina_init", {"2"}, "i0 v4 "},
      {"vomu_cef_ketrina_init", {" 1x"}, "i1 v4 "},
      {"vomu_cef_ketrina_init", {}, "i0 v4 "},
      {"vomu_cef_ketrina_init_ex", {"1", "5"}, "i1 v5 "},
      {"vomu_cef_ketrina_init_ex", {"0", "7"}, "i0 v7 "},
      {"vomu_cef_ketrina_init_ex", {"1"}, "i0 v4 "},
  };
  for (const Case& c : cases) {
    // Measured again for each case, so that only the calls made by this one are compared.
    const size_t nFrom = std::string(ketrina_test_calls()).size();
    EXPECT_EQ(Call(handler, c.pszName, Texts(c.vecArgs)), "u") << c.pszName;
    EXPECT_EQ(CallsSince(nFrom), c.pszCalls) << c.pszName << " " << c.vecArgs.size();
  }
}

class KetrinaRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pDir = std::make_unique<testsupport::ScratchDir>("ketrina");
    m_pHandler = std::make_unique<CefV8HandlerEx>(m_pDir->path());
  }
  std::string Run(const std::string& strName, const std::vector<std::string>& vecArgs) {
    return Call(*m_pHandler, strName, Texts(vecArgs));
  }
  // openssl's SM2 cipher text of the bytes, to the stand-in's key, in Base64.
  std::string OpensslCipher(const std::string& strBytes) {
    const std::string strDir = m_pDir->path();
    testsupport::WriteAll(strDir + "/plain.bin", strBytes);
    std::string strOut;
    // These checks note a failure and go on, because the ASSERT_ forms cannot be used in a
    // function that returns a value.
    EXPECT_EQ(testsupport::RunProgram({"openssl", "pkey", "-in", KETRINA_TEST_KEY, "-pubout", "-out",
                                       strDir + "/pub.pem"},
                                      "", &strOut),
              0);
    EXPECT_EQ(testsupport::RunProgram({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", strDir + "/pub.pem",
                                       "-in", strDir + "/plain.bin", "-out", strDir + "/c.bin"},
                                      "", &strOut),
              0);
    // The -w0 keeps the Base64 text on one line; by default base64 breaks long output into lines.
    EXPECT_EQ(testsupport::RunProgram({"base64", "-w0", strDir + "/c.bin"}, "", &strOut), 0);
    return strOut;
  }
  std::unique_ptr<testsupport::ScratchDir> m_pDir;
  // Declared after the folder, so it is destroyed first and the handler never outlives the
  // directory it works in.
  std::unique_ptr<CefV8HandlerEx> m_pHandler;
};

TEST_F(KetrinaRoundTrip, BothFormsOfEachDirection) {
  const std::string strText = "金额 1000.00 元";
  const std::string strCipher = Run("vomu_cef_ketrina_encryption", {strText, kKey});
  // Error texts start with "s:" too, so this only makes sure that the prefix can be cut off. That
  // the encryption worked is shown by decrypting the result.
  ASSERT_EQ(strCipher.compare(0, 2, "s:"), 0);
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt", {strCipher.substr(2)}), "s:" + strText);

  // Type 1 puts a length and a bar before the cipher text. For encryption that length counts the
  // characters after the bar.
  const std::string strCoded = Run("vomu_cef_ketrina_encryption_ex", {strText, kKey, "1"});
  const size_t nBar = strCoded.find('|');
  ASSERT_NE(nBar, std::string::npos);
  const std::string strCipherEx = strCoded.substr(nBar + 1);
  EXPECT_EQ(strCoded.substr(0, nBar), "s:" + std::to_string(strCipherEx.size()));
  // Results of the plain and the _ex functions can be mixed: the cipher text made with type 1 is
  // read with type 0 here, and the one made with type 0 by the plain decrypt below.
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt_ex", {strCipherEx, "0"}), "s:" + strText);
  const std::string strPlainForm = Run("vomu_cef_ketrina_encryption_ex", {strText, kKey, "0"});
  ASSERT_EQ(strPlainForm.compare(0, 2, "s:"), 0);
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt", {strPlainForm.substr(2)}), "s:" + strText);

  // Zero bytes inside the plain text: type 1 keeps them all, type 0 ends at the first.
  const std::string strBytes("ab\0cd\0\xff", 7);
  const std::string strZeros = OpensslCipher(strBytes);
  // The 7 counts the decrypted bytes, not the 12 Base64 characters that follow. A reader can thus
  // size the data before decoding it.
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt_ex", {strZeros, "1"}), "s:7|YWIAY2QA/w==");
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt_ex", {strZeros, "0"}), "s:ab");
  // The plain decrypt returns all seven bytes, so it is not the same as the _ex form with type 0,
  // which stops after "ab".
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt", {strZeros}), "s:" + strBytes);
}

// The plain functions and type 0 turn a failure into its error text, while type 1 gives the code
// and an empty part after the bar: bad Base64 is "BASE64编解码错误" in one form and "-17|" in the
// other. A type of "x" reads as 0. A wrong number of arguments gives undefined.
TEST_F(KetrinaRoundTrip, LibraryFailuresReachThePageAsText) {
  struct Case {
    const char* pszName;
    std::vector<std::string> vecArgs;
    std::string strExpected;
  } cases[] = {
      {"vomu_cef_ketrina_encryption", {"", kKey}, "s:加密原文为空"},
      {"vomu_cef_ketrina_encryption_ex", {"", kKey, "1"}, "s:-1|"},
      {"vomu_cef_ketrina_encryption_ex", {"", kKey, "0"}, "s:加密原文为空"},
      {"vomu_cef_ketrina_encryption", {"x", ""}, "s:SM2公钥为空 "},
      {"vomu_cef_ketrina_decrypt", {"not base64!"}, "s:BASE64编解码错误"},
      {"vomu_cef_ketrina_decrypt_ex", {"not base64!", "1"}, "s:-17|"},
      {"vomu_cef_ketrina_decrypt_ex", {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "1"}, "s:-10|"},
      {"vomu_cef_ketrina_decrypt_ex", {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "x"}, "s:SM2解密错误"},
      {"vomu_cef_ketrina_encryption", {"x"}, "u"},
      {"vomu_cef_ketrina_encryption_ex", {"x", kKey}, "u"},
      {"vomu_cef_ketrina_decrypt", {}, "u"},
      {"vomu_cef_ketrina_decrypt_ex", {"x"}, "u"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.pszName, c.vecArgs), c.strExpected) << c.pszName;

  // Version 9 is not accepted by the library, and the setting stays in force for the calls that
  // follow, whatever their other arguments are.
  Run("vomu_cef_ketrina_init_ex", {"0", "9"});
  EXPECT_EQ(Run("vomu_cef_ketrina_encryption", {"x", kKey}), "s:加密库版本号错误");
  EXPECT_EQ(Run("vomu_cef_ketrina_decrypt_ex", {"AAAA", "1"}), "s:-20|");
  // A plain init goes back to version 4. The check after it only asks that the version error is
  // gone.
  Run("vomu_cef_ketrina_init", {"0"});
  EXPECT_NE(Run("vomu_cef_ketrina_encryption", {"x", kKey}), "s:加密库版本号错误");
}

// A library loaded before libketrina that exports the same set-up names
// must not be the one called.
TEST(KetrinaPage, PreloadedNamesakeIsNotCalled) {
  if (getenv("KETRINA_DECOY_CHILD") != nullptr) {
    testsupport::ScratchDir dir("ketrina");
    const size_t nBefore = std::string(ketrina_test_calls()).size();
    CefV8HandlerEx handler(dir.path());
    Call(handler, "vomu_cef_ketrina_init_ex", Texts({"1", "5"}));
    EXPECT_EQ(CallsSince(nBefore), "i0 v4 i1 v5 ");
    return;
  }
  testsupport::ScratchDir dir("decoy");
  const std::string strMark = dir.path() + "/mark";
  char szSelf[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
  testsupport::ScopedEnv child("KETRINA_DECOY_CHILD", "1");
  testsupport::ScopedEnv mark("KETRINA_DECOY_MARK", strMark.c_str());
  // The loader reads this variable only when a program starts, so the test has to run in a new
  // copy of itself.
  testsupport::ScopedEnv preload("LD_PRELOAD", KETRINA_DECOY_LIBRARY);
  std::string strOutput;
  EXPECT_EQ(testsupport::RunProgram({szSelf, "--gtest_filter=KetrinaPage.PreloadedNamesakeIsNotCalled"}, "",
                                    &strOutput, 60),
            0)
      << strOutput;
  // A filter that matches no test also ends with status 0, so the output must say that one test
  // really ran and passed.
  EXPECT_NE(strOutput.find("[  PASSED  ] 1 test"), std::string::npos) << strOutput;
  // The path is handed to the preloaded library through the environment, and nothing may have been
  // written there.
  EXPECT_EQ(testsupport::ReadAll(strMark), "");
}

}  // namespace
