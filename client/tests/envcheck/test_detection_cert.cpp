// The certificate test: the judgement of the first certificate as a table
// of records, and runs through the test SKF library over certificates made
// by the openssl program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertFactory.h"
#include "CertValidity.h"
#include "ContextDetection.h"
#include "SkfDoubleConfig.h"
#include "TestSupport.h"

namespace {

const long kThreshold = 2592000;  // the callers' 30 days

CCerInfo Cert(long nAfter, long nBefore, bool bRead = true) {
  CCerInfo cert;
  cert.timeDiffAfter = nAfter;
  cert.timeDiffBefore = nBefore;
  cert.bValidityRead = bRead;
  return cert;
}

}  // namespace

TEST(CertJudgement, FirstCertificateAgainstTheThreshold) {
  struct Case {
    CCerInfo cert;
    int nResult, iResult;
    const char* pszCHS;
  } cases[] = {
      {Cert(3600, 86400), 2, 1, "证书1.0小时后过期，请及时更新"},
      {Cert(5400, 86400), 2, 1, "证书1.5小时后过期，请及时更新"},
      {Cert(90000, 86400), 2, 1, "证书1天后过期，请及时更新。"},
      {Cert(kThreshold - 1, 86400), 2, 1, "证书29天后过期，请及时更新。"},
      {Cert(kThreshold, 86400), 1, 0, "USBKEY内证书状态正常"},
      {Cert(-1, 86400), 2, 2, "证书不在有效期内，请立刻更新。"},
      {Cert(kThreshold * 2, -1), 2, 2, "证书不在有效期内，请立刻更新。"},
      {Cert(3600, -1), 2, 1, "证书1.0小时后过期，请及时更新"},
      {Cert(0, 0), 1, 0, "USBKEY内证书状态正常"},
      {Cert(0, -5), 2, 2, "证书不在有效期内，请立刻更新。"},
      {Cert(0, 0, false), 2, 3, "USB-KEY中未找到证书,请检查"},
  };
  int nCase = 0;
  for (const Case& c : cases) {
    CLanguage lan;
    lan.m_strCHT = lan.m_strEN = "stale";
    EXPECT_EQ(JudgeCertValidity(c.cert, kThreshold, &lan), c.nResult) << nCase;
    EXPECT_EQ(lan.iResult, c.iResult) << nCase;
    EXPECT_EQ(lan.m_strCHS, c.pszCHS) << nCase;
    EXPECT_EQ(lan.m_strCHT, "") << nCase;
    EXPECT_EQ(lan.m_strEN, "") << nCase++;
  }
}

class CertThroughSkf : public ::testing::Test {
 protected:
  // One key entry naming the test SKF library (or strPath).
  void UseLibrary(const std::string& strPath) {
    CUSBKey key;
    key.m_strSKFPath = strPath;
    m_detection.m_Bank.m_vectorUSBkey = {key};
    m_detection.m_pBank = &m_detection.m_Bank;
  }
  std::string Make(const std::string& strName, long nFromDays, long nToDays) {
    CertSpec spec;
    spec.notBefore = DaysFromNow(nFromDays);
    spec.notAfter = DaysFromNow(nToDays);
    return MakeCert(m_certs.path(), strName, spec);
  }

  testsupport::ScratchDir m_certs{"envcheck-certs"};
  testsupport::ScratchDir m_config{"envcheck-skf"};
  CContextDetection m_detection;
};

// The first certificate read decides: the signing one of the first container.
TEST_F(CertThroughSkf, FirstCertificateOfTheKeyDecides) {
  const std::string strValid = Make("valid", -10, 400);
  // An hour short of five days: the days left count whole days, and a check
  // within the second the certificate was made would still see five.
  CertSpec soon;
  soon.notBefore = DaysFromNow(-10);
  soon.notAfter = SecondsFromNow(5 * 86400 - 3600);
  const std::string strSoon = MakeCert(m_certs.path(), "soon", soon);
  const std::string strExpired = Make("expired", -400, -2);
  UseLibrary(SKF_DOUBLE_PATH);
  struct Case {
    std::string strSign, strEnc;
    int nResult, iResult;
  } cases[] = {
      {strValid, strExpired, 1, 0},
      {strSoon, strValid, 2, 1},
      {strExpired, strValid, 2, 2},
      {"", strSoon, 2, 1},  // no signing certificate: the encryption one is first
  };
  for (const Case& c : cases) {
    SkfDoubleConfig config(m_config.path(), {{"KEY1", {{"APP", {{"C1", c.strSign, c.strEnc}}}}}});
    std::vector<CCerInfo> certs;
    CLanguage lan;
    EXPECT_EQ(m_detection.CheckCertValidTime(&lan, kThreshold, 0, certs), c.nResult) << c.strSign;
    EXPECT_EQ(lan.iResult, c.iResult) << c.strSign << " " << lan.m_strCHS;
    EXPECT_EQ(certs.size(), c.strSign.empty() ? 1u : 2u);
  }
  SkfDoubleConfig config(m_config.path(), {{"KEY1", {{"APP", {{"C1", strSoon, ""}}}}}});
  std::vector<CCerInfo> certs;
  CLanguage lan;
  m_detection.CheckCertValidTime(&lan, kThreshold, 0, certs);
  EXPECT_EQ(lan.m_strCHS, "证书4天后过期，请及时更新。");
}

// No key, a key without certificates, a library that is no SKF library, a
// missing library or entry: "no certificate read".
TEST_F(CertThroughSkf, FailingReadsGiveNoCertificate) {
  struct Case {
    const char* pszName;
    std::vector<SkfKey> keys;
    std::string strLibrary;
    int nEntry;
  } cases[] = {
      {"no key", {}, SKF_DOUBLE_PATH, 0},
      {"unconnectable key", {{"KEY1", {}, false}}, SKF_DOUBLE_PATH, 0},
      {"no certificates", {{"KEY1", {{"APP", {{"C1", "", ""}}}}}}, SKF_DOUBLE_PATH, 0},
      {"not an SKF library", {}, "libc.so.6", 0},
      {"missing library", {}, "/nonexistent/libskf.so", 0},
      {"no such entry", {}, SKF_DOUBLE_PATH, 3},
  };
  for (const Case& c : cases) {
    SkfDoubleConfig config(m_config.path(), c.keys);
    UseLibrary(c.strLibrary);
    std::vector<CCerInfo> certs;
    CLanguage lan;
    EXPECT_EQ(m_detection.CheckCertValidTime(&lan, kThreshold, c.nEntry, certs), 2) << c.pszName;
    EXPECT_EQ(lan.iResult, 3) << c.pszName;
    EXPECT_EQ(lan.m_strCHS, "USB-KEY中未找到证书,请检查") << c.pszName;
  }
}
