// The page's key question vomu_cef_getvalidkey_ex, asked of the page object's
// handler as a renderer would: keys plugged into umockdev's testbed and the
// test SKF library, certificates made by the openssl program, the answer's
// JSON and the shared certificate-status record checked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CefV8HandlerEx.h"
#include "CertFactory.h"
#include "DetectionRig.h"
#include "KeyBankList.h"
#include "PluggedKeys.h"
#include "ShareMemory.h"
#include "TestSupport.h"
#include "Utility.h"

namespace {

// Lies outside the states the tests expect from a question (-1 to 5), so a record that still holds
// it has not been written since SetUp.
constexpr int kMarkerState = 42;

// gtest builds a new fixture for each test, so each starts with its own handler, a fresh bank list
// and the marker in the record. Ask puts a question through the handler, and RecordState then
// reads the record through the test's own m_record.
class PageKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    m_pKeys = std::make_unique<PluggedKeys>(m_scratch.path());
    // A failure here ends SetUp and gtest skips the test body, so no key is plugged outside the
    // testbed. TearDown still runs.
    ASSERT_TRUE(m_pKeys->InMockEnvironment()) << "run under testing/key/umockdev-run.sh";
    WriteBankList(keytest::KeyModelsXml(SKF_DOUBLE_PATH, "http://127.0.0.1:1/none.deb"));
    m_pHandler = std::make_unique<CefV8HandlerEx>(m_rig.ProgramFolder());
    // The record gets the same folder as the handler, so RecordState sees what the handler writes.
    m_record.SetKeyPath(m_rig.ProgramFolder());
    ASSERT_TRUE(m_record.InitUKeyInfoShareMemory());
    USBKEY_CERT_STATUS_MEMORY marker;
    memset(&marker, 0, sizeof(marker));
    marker.nUkeyState = kMarkerState;
    m_record.WriteShareMemoryUKeyInfo(marker);
  }
  void TearDown() override { m_record.ReleaseAllShareMemory(); }

  // Wraps the model list in a one-bank list without sites and stores it encrypted under the name
  // the client itself uses. It replaces an earlier list.
  void WriteBankList(const std::string& strUsbKeys) {
    const std::string strXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID><BankName>Marovia</BankName>" +
        strUsbKeys + "</BankList>";
    testsupport::WriteAll(m_rig.ProgramFolder() + "/" + CUtility::GetBankListName(),
                          testsupport::OpensslSm4Encrypt(strXml, HARBROW_TEST_FILE_KEY));
  }

  // Days count from now: -1 to 365 is valid today, 2 to 365 not yet, -30 to -1 no longer. An empty
  // strSubject keeps CertSpec's own subject, whose common name the tests expect as "Test User".
  std::string Cert(const std::string& strName, long nFromDays, long nToDays, const std::string& strSubject = "") {
    CertSpec spec;
    spec.notBefore = DaysFromNow(nFromDays);
    spec.notAfter = DaysFromNow(nToDays);
    if (!strSubject.empty()) spec.subject = strSubject;
    return MakeCert(m_scratch.path(), strName, spec);
  }

  // The page's call; undefined answers as "undefined".
  std::string Ask(const std::vector<std::string>& vecArgs) {
    // Numbers go in as text too, which lets a test send malformed ones such as "abc".
    CefV8ValueList arguments;
    for (const std::string& strArg : vecArgs) arguments.push_back(CefV8Argument::Text(strArg));
    CefV8ReturnValue retval;
    m_pHandler->Execute("vomu_cef_getvalidkey_ex", 1, arguments, retval);
    return retval.eKind == CefV8ReturnValue::kString ? retval.strText : "undefined";
  }

  int RecordState() {
    USBKEY_CERT_STATUS_MEMORY record;
    memset(&record, 0, sizeof(record));
    m_record.GetShareMemoryUKeyInfo(record);
    return record.nUkeyState;
  }

  // Members are destroyed in reverse order, so the two folders declared first outlast the keys,
  // handler and record that use them.
  envtest::DetectionRig m_rig;
  testsupport::ScratchDir m_scratch{"pagekey"};
  std::unique_ptr<PluggedKeys> m_pKeys;
  std::unique_ptr<CefV8HandlerEx> m_pHandler;
  CShareMemory m_record;
};

// The closing comma ends the number: a search for state 1 cannot match a longer number such as 10.
std::string StatePart(int nState) { return "\"UkeyState\":" + std::to_string(nState) + ","; }

TEST_F(PageKeyTest, StatesOfTheKeysAndCertificates) {
  struct Case {
    const char* pszName;
    std::vector<std::string> vecKeys;  // device numbers, each holding strCert
    long nFromDays, nToDays;
    // First the warning time in seconds, then a number for which 0, 1 and 2 are accepted.
    std::vector<std::string> vecArgs;
    int nState;
  };
  // 2592000 seconds are 30 days. A certificate with ten days left has about 864000 seconds: below
  // 2592000 gives state 1, above 86400 gives 0. Compared as they stand, times 0 and -5 would also
  // give 0; the expected 1 shows that they are not. A certificate not yet valid shares state 2
  // with an expired one.
  const Case cases[] = {
      {"no key", {}, -1, 365, {"2592000", "1"}, 4},
      {"two keys", {"002", "003"}, -1, 365, {"2592000", "1"}, 5},
      {"valid", {"002"}, -1, 365, {"2592000", "0"}, 0},
      {"ten days, 30-day threshold", {"002"}, -1, 10, {"2592000", "2"}, 1},
      {"ten days, one-day threshold", {"002"}, -1, 10, {"86400", "1"}, 0},
      {"ten days, time 0", {"002"}, -1, 10, {"0", "1"}, 1},
      {"ten days, time -5", {"002"}, -1, 10, {"-5", "1"}, 1},
      {"expired", {"002"}, -30, -1, {"2592000", "1"}, 2},
      {"not yet valid", {"002"}, 2, 365, {"2592000", "1"}, 2},
  };
  int nRun = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string strCert = Cert("c" + std::to_string(nRun), c.nFromDays, c.nToDays);
    for (const std::string& strKey : c.vecKeys) m_pKeys->Plug(strKey, "1677", "7007", strCert);
    const std::string strJson = Ask(c.vecArgs);
    EXPECT_NE(strJson.find(StatePart(c.nState)), std::string::npos) << strJson;
    EXPECT_EQ(RecordState(), c.nState);
    // Product and certificate name are expected only when exactly one key is plugged; with none or
    // two the answer must carry neither.
    const bool bOneKey = c.vecKeys.size() == 1;
    EXPECT_EQ(strJson.find("\"Product\":\"MRVKey\"") != std::string::npos, bOneKey) << strJson;
    EXPECT_EQ(strJson.find("\"CertCn\":\"Test User\"") != std::string::npos, bOneKey) << strJson;
    // A key left plugged would be counted in the next case and turn a one-key case into state 5.
    for (const std::string& strKey : c.vecKeys) m_pKeys->Pull(strKey);
    ++nRun;
  }
}

// Arguments the function refuses: the page gets -1, the shared record keeps
// what it had.
TEST_F(PageKeyTest, RefusedArgumentsLeaveTheRecord) {
  // This key alone would give state 0, so each -1 below comes from the arguments.
  m_pKeys->Plug("002", "1677", "7007", Cert("valid", -1, 365));
  // In turn: a second number above 2 and below 0, a time of seventeen characters, one argument too
  // few, a time and a second number that are not numerals, one argument too many.
  const std::vector<std::vector<std::string>> refused = {
      {"2592000", "3"}, {"2592000", "-1"}, {"12345678901234567", "1"}, {"2592000"}, {"abc", "1"},
      {"2592000", "x"}, {"2592000", "1", "1"}};
  for (const auto& vecArgs : refused) {
    SCOPED_TRACE(testing::PrintToString(vecArgs));
    const std::string strJson = Ask(vecArgs);
    EXPECT_NE(strJson.find(StatePart(-1)), std::string::npos) << strJson;
    EXPECT_NE(strJson.find("\"CertInfoList\":[]"), std::string::npos) << strJson;
    EXPECT_EQ(RecordState(), kMarkerState);
  }
  // Sixteen characters still count.
  EXPECT_NE(Ask({"0000000002592000", "1"}).find(StatePart(0)), std::string::npos);
  // The accepted question replaces the marker, which proves that the handler writes to the record
  // checked in the loop.
  EXPECT_EQ(RecordState(), 0);
}

// A key without a readable certificate still names its product; one whose
// dates cannot be read counts the same.
TEST_F(PageKeyTest, NoCertificateCarriesTheProduct) {
  std::string strDer = testsupport::ReadAll(Cert("plain", -1, 365));
  const std::string strUnreadable = m_scratch.path() + "/undated.der";
  // Both dates' first digits become letters: the structure stays.
  const std::string strAfter = DaysFromNow(365).substr(0, 6);
  const std::string strBefore = DaysFromNow(-1).substr(0, 6);
  for (const std::string& strDate : {strAfter, strBefore}) {
    const size_t nAt = strDer.find(strDate);
    ASSERT_NE(nAt, std::string::npos);
    // Two characters replace two, so the lengths encoded in the DER still fit.
    strDer.replace(nAt, 2, "XX");
  }
  testsupport::WriteAll(strUnreadable, strDer);
  // The empty path plugs a key that holds no certificate.
  for (const std::string& strCert : {std::string(), strUnreadable}) {
    SCOPED_TRACE(strCert);
    m_pKeys->Plug("002", "1677", "7007", strCert);
    const std::string strJson = Ask({"2592000", "1"});
    EXPECT_NE(strJson.find(StatePart(3)), std::string::npos) << strJson;
    EXPECT_NE(strJson.find("\"Product\":\"MRVKey\""), std::string::npos) << strJson;
    EXPECT_EQ(RecordState(), 3);

    CLanguage lan;
    std::vector<CCerInfo> vecCerts;
    // Asks the handler directly, since the entries of the list show what the state alone does not.
    EXPECT_EQ(m_pHandler->CheckKeyCert(2592000, 1, &lan, vecCerts), 3);
    ASSERT_FALSE(vecCerts.empty());
    EXPECT_EQ(vecCerts[0].strProduct, "MRVKey");
    // Without a certificate the list still has one entry, there to carry the product: its name is
    // empty and its type -1.
    if (strCert.empty()) {
      ASSERT_EQ(vecCerts.size(), 1u);
      EXPECT_EQ(vecCerts[0].strCerCN, "");
      EXPECT_EQ(vecCerts[0].nCertType, -1);
    }
    m_pKeys->Pull("002");
  }
}

// Not determined: an unreadable bank list (with or without a key), a key
// whose product text is longer than a key's type can hold.
TEST_F(PageKeyTest, UndeterminedStates) {
  // The certificate is valid and the model is in the bank list, so only the length of the product
  // text can lead to -1.
  m_pKeys->Plug("006", "1677", "7009", Cert("long", -1, 365));
  std::string strJson = Ask({"2592000", "1"});
  EXPECT_NE(strJson.find(StatePart(-1)), std::string::npos) << strJson;
  // Unlike a refused question, this -1 is a result and replaces the marker in the record.
  EXPECT_EQ(RecordState(), -1);
  m_pKeys->Pull("006");

  // No key is plugged now, and a readable list would give state 4, so this -1 comes from the list.
  // The handler already exists, so it must read the file again for the question.
  testsupport::WriteAll(m_rig.ProgramFolder() + "/" + CUtility::GetBankListName(), "not a bank list");
  strJson = Ask({"2592000", "1"});
  EXPECT_NE(strJson.find(StatePart(-1)), std::string::npos) << strJson;
  EXPECT_EQ(RecordState(), -1);
}

}  // namespace
