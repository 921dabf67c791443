// Certificate-status record and its page text: records packed from CCerInfo
// lists, compared field by field, and their JSON compared byte for byte and
// parsed back by python's json module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "UKeyCertInfoManager.h"

namespace {

// In these tests type 0 is counted as RSA and 1 as SM2. The key-wide texts (serial of the device,
// product, CSP) stay empty unless a test sets them.
CCerInfo Cert(int type, int usage, const std::string& cn, const std::string& dn = "CN=x", const std::string& sn = "01",
              const std::string& issuer = "Test CA") {
    CCerInfo info;
    info.nCertType = type;
    info.nCertUsage = usage;
    info.strCerCN = cn;
    info.strCerDN = dn;
    info.strCerSN = sn;
    info.strCerIssuer = issuer;
    info.strNotAfter = "2030-01-01 00:00:00";
    info.strNotBefore = "2024-01-01 00:00:00";
    return info;
}

// A record as the callers prepare it: zeroed, state, Product, both flags.
USBKEY_CERT_STATUS_MEMORY Prepared(int state, const std::string& product) {
    USBKEY_CERT_STATUS_MEMORY record;
    memset(&record, 0, sizeof(record));
    record.nUkeyState = state;
    // The product must fit szProduct together with its terminator, as strcpy checks no length.
    strcpy(record.szProduct, product.c_str());
    record.bSSLRSAGenSign = record.bSSLSM2GenSign = true;
    return record;
}

// Feeds the text to python's standard input; json.tool exits with 0 only for valid JSON.
bool ParsesAsJson(const std::string& text) {
    std::string output;
    return testsupport::RunProgram({"python3", "-m", "json.tool"}, text, &output) == 0;
}

// Matches a record from Prepared(0, "HXKey") and ends inside the open list, so each case appends
// its certificates and closes with "}]}".
const std::string kHead = "{\"UkeyState\":0,\"SSLRSAGenSign\":true,\"SSLSM2GenSign\":true,\"Product\":\"HXKey\","
                          "\"DevSn\":\"\",\"UkeyCSP\":\"\",\"CertInfoList\":[";
const std::string kDates = "\"CertNotAfter\":\"2030-01-01 00:00:00\",\"CertNotBefore\":\"2024-01-01 00:00:00\"";

TEST(CertStatus, EmptyListLeavesTheRecordAlone) {
    CUKeyCertInfoManager manager;
    USBKEY_CERT_STATUS_MEMORY record;
    memset(&record, 0, sizeof(record));
    record.nUkeyState = 4;
    // The copy is compared byte by byte afterwards, so a write to any field by the refused call
    // would show, not only to those in the JSON.
    const USBKEY_CERT_STATUS_MEMORY before = record;
    EXPECT_FALSE(manager.CertStatusManager({}, record));
    EXPECT_EQ(memcmp(&before, &record, sizeof(record)), 0);
    const std::string json = manager.UKeyCertStatusToJsonString(record);
    EXPECT_EQ(json,
              "{\"UkeyState\":4,\"SSLRSAGenSign\":false,\"SSLSM2GenSign\":false,\"Product\":\"\",\"DevSn\":\"\","
              "\"UkeyCSP\":\"\",\"CertInfoList\":[]}");
    EXPECT_TRUE(ParsesAsJson(json));
}

TEST(CertStatus, RecordsAndTheirText) {
    const std::string cn100(100, 'c'), dn400(400, 'd');
    // 130 Chinese characters of three bytes: the cut at 260 bytes falls
    // inside the 87th.
    std::string chinese;
    for (int i = 0; i < 130; ++i) chinese += "张";
    struct Case {
        const char* name;
        std::vector<CCerInfo> certs;
        const char* type;
        const char* usage;
        std::string cn;
        size_t dnLength;
        int rsa, sm2;
        std::string json;
    };
    // Pieces are joined by "|#", so two DNs of "CN=x" give 4 + 2 + 4 = 10 bytes. In the cut case
    // the names take 100 + 2 + 100 + 2 bytes, leaving 56 of 260 for the third, and the DNs would
    // need 1204 bytes but stop at 1000. "CN=张三" is 3 + 6 = 9 bytes. The Chinese name ends at 258
    // bytes, which is 86 whole characters. An empty name alone drops the CertCn member, while an
    // empty first piece before a separator keeps it as "".
    const Case cases[] = {
        {"two SM2 certificates",
         {Cert(1, 1, "Li Si"), Cert(1, 0, "Li Si")},
         "1|#1",
         "1|#0",
         "Li Si|#Li Si",
         10,
         0,
         2,
         kHead +
             "{\"CertType\":\"1\",\"CertUsage\":\"1\",\"CertCn\":\"Li Si\",\"CertDn\":\"CN=x\",\"CertSn\":\"01\","
             "\"CertIssuer\":\"Test CA\"," +
             kDates +
             "},{\"CertType\":\"1\",\"CertUsage\":\"0\",\"CertCn\":\"Li Si\",\"CertDn\":\"CN=x\",\"CertSn\":\"01\","
             "\"CertIssuer\":\"Test CA\"," +
             kDates + "}]}"},
        {"one certificate, empty common name",
         {Cert(0, 1, "")},
         "0",
         "1",
         "",
         4,
         1,
         0,
         kHead + "{\"CertType\":\"0\",\"CertUsage\":\"1\",\"CertDn\":\"CN=x\",\"CertSn\":\"01\",\"CertIssuer\":\"Test "
                 "CA\"," +
             kDates + "}]}"},
        {"first of two with an empty common name",
         {Cert(0, 1, ""), Cert(0, 0, "B")},
         "0|#0",
         "1|#0",
         "|#B",
         10,
         2,
         0,
         kHead +
             "{\"CertType\":\"0\",\"CertUsage\":\"1\",\"CertCn\":\"\",\"CertDn\":\"CN=x\",\"CertSn\":\"01\","
             "\"CertIssuer\":\"Test CA\"," +
             kDates +
             "},{\"CertType\":\"0\",\"CertUsage\":\"0\",\"CertCn\":\"B\",\"CertDn\":\"CN=x\",\"CertSn\":\"01\","
             "\"CertIssuer\":\"Test CA\"," +
             kDates + "}]}"},
        {"type -1 counted as neither",
         {Cert(-1, 1, "A"), Cert(0, 0, "B")},
         "-1|#0",
         "1|#0",
         "A|#B",
         10,
         1,
         0,
         kHead +
             "{\"CertType\":\"-1\",\"CertUsage\":\"1\",\"CertCn\":\"A\",\"CertDn\":\"CN=x\",\"CertSn\":\"01\","
             "\"CertIssuer\":\"Test CA\"," +
             kDates + "}]}"},
        {"common names and DNs cut",
         {Cert(0, 1, cn100, dn400), Cert(0, 0, cn100, dn400), Cert(1, 1, cn100, dn400)},
         "0|#0|#1",
         "1|#0|#1",
         cn100 + "|#" + cn100 + "|#" + std::string(56, 'c'),
         1000,
         2,
         1,
         ""},
        {"cut never splits a character", {Cert(1, 1, chinese)}, "1", "1", chinese.substr(0, 258), 4, 0, 1, ""},
        {"escaping",
         {Cert(0, 1, "a\"b\\c\x01", "CN=张三")},
         "0",
         "1",
         "a\"b\\c\x01",
         9,
         1,
         0,
         kHead + "{\"CertType\":\"0\",\"CertUsage\":\"1\",\"CertCn\":\"a\\\"b\\\\c\\u0001\",\"CertDn\":\"CN=张三\","
                 "\"CertSn\":\"01\",\"CertIssuer\":\"Test CA\"," +
             kDates + "}]}"},
    };
    CUKeyCertInfoManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new record, because key-wide texts are filled only into empty fields
        // and the other fields are checked from a zeroed start.
        USBKEY_CERT_STATUS_MEMORY record = Prepared(0, "HXKey");
        ASSERT_TRUE(manager.CertStatusManager(c.certs, record));
        EXPECT_STREQ(record.szCertType, c.type);
        EXPECT_STREQ(record.szCertUsage, c.usage);
        EXPECT_EQ(std::string(record.szCertCN), c.cn);
        EXPECT_EQ(strlen(record.szCertDN), c.dnLength);
        EXPECT_EQ(record.nCertCountRsa, c.rsa);
        // The two counts also set how many entries the JSON lists: with type -1 first and an RSA
        // certificate second the sum is 1, so just the first piece of each field appears.
        EXPECT_EQ(record.nCertCountSm2, c.sm2);
        EXPECT_STREQ(record.szProduct, "HXKey");
        EXPECT_STREQ(record.szDevSN, "");
        const std::string json = manager.UKeyCertStatusToJsonString(record);
        // An empty expected text means that the case checks the fields and that the JSON parses,
        // but not its exact wording.
        if (!c.json.empty()) {
            EXPECT_EQ(json, c.json);
        }
        EXPECT_TRUE(ParsesAsJson(json)) << json;
    }
}

TEST(CertStatus, CutFieldsLeaveLaterMembersOut) {
    const std::string cn200(200, 'c');
    CUKeyCertInfoManager manager;
    USBKEY_CERT_STATUS_MEMORY record = Prepared(1, "HXKey");
    ASSERT_TRUE(manager.CertStatusManager({Cert(0, 1, cn200), Cert(0, 0, cn200)}, record));
    // 200 + 2 + 58: the second piece is cut to 58 characters; a third count
    // finds no pieces at all.
    record.nCertCountRsa = 3;
    const std::string json = manager.UKeyCertStatusToJsonString(record);
    // CertDn right after the shortened name shows that a cut in one field does not disturb the
    // other members of the same entry.
    EXPECT_NE(json.find("\"CertCn\":\"" + std::string(58, 'c') + "\",\"CertDn\""), std::string::npos);
    // The entry without pieces still appears, as an empty object, which keeps the list valid JSON.
    EXPECT_NE(json.find(",{}]}"), std::string::npos) << json;
    EXPECT_TRUE(ParsesAsJson(json));
}

TEST(CertStatus, KeyWideTextsFromTheFirstCertificateOnlyIntoEmptyFields) {
    // Only the first certificate carries key-wide texts. Its product "Other" must lose to the
    // "HXKey" already in the record, while the empty serial and CSP fields take its values.
    CCerInfo first = Cert(1, 1, "A");
    first.strDevSN = "SN001";
    first.strProduct = "Other";
    first.strUkeyCSP = "CSP";
    CUKeyCertInfoManager manager;
    USBKEY_CERT_STATUS_MEMORY record = Prepared(0, "HXKey");
    ASSERT_TRUE(manager.CertStatusManager({first, Cert(1, 0, "A")}, record));
    EXPECT_STREQ(record.szDevSN, "SN001");
    EXPECT_STREQ(record.szProduct, "HXKey");
    EXPECT_STREQ(record.szUkeyCSP, "CSP");
}

TEST(CertStatus, RecordFromSharedMemoryWithoutTerminatorsOrSaneCounts) {
    USBKEY_CERT_STATUS_MEMORY record;
    // With every byte set to 'x' no text field has a terminator, so the reader has to stop at each
    // field's own size.
    memset(&record, 'x', sizeof(record));
    // The sum of the two counts does not fit an int, so adding them without care would overflow.
    record.nCertCountRsa = 0x7FFFFFFF;
    record.nCertCountSm2 = 0x7FFFFFFF;
    // Both flags get real values, since a bool holding the byte 'x' must not be read.
    record.bSSLRSAGenSign = record.bSSLSM2GenSign = false;
    CUKeyCertInfoManager manager;
    const std::string json = manager.UKeyCertStatusToJsonString(record);
    EXPECT_NE(json.find("\"Product\":\"" + std::string(261, 'x') + "\""), std::string::npos);
    EXPECT_TRUE(ParsesAsJson(json));
    // A negative count must not be used as a number of entries: -5 and 1 give an empty list.
    record.nCertCountRsa = -5;
    record.nCertCountSm2 = 1;
    EXPECT_NE(manager.UKeyCertStatusToJsonString(record).find("\"CertInfoList\":[]"), std::string::npos);
}

}  // namespace
