// Certificate reader: certificates made by the openssl program, read into
// CCerInfo records and compared with what `openssl x509` prints of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "CerInfo.h"
#include "CertFactory.h"
#include "TestSupport.h"
#include "X509Helper.h"

using testsupport::ReadAllBytes;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// Loads the whole DER file into memory and hands its bytes to MakeCerInfo; `usage` is not read
// from the certificate but comes back as nCertUsage.
CCerInfo ReadRecord(const std::string& derPath, int usage = 1) {
    const testsupport::Bytes der = ReadAllBytes(derPath);
    return MakeCerInfo(der.data(), static_cast<int>(der.size()), usage);
}

// Seconds since the epoch of a UTC date, computed without the time zone.
long UtcSeconds(int year, int month, int day) {
    // struct tm counts years from 1900 and months from 0, so 2030-01-01 goes in as 130, 0, 1 and
    // gives 1893456000. The 2050 date gives 2524608000, which needs a long wider than 32 bits.
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // timegm reads the fields as UTC; mktime would apply the process's time zone, which the
    // validity test changes.
    return static_cast<long>(timegm(&fields));
}

TEST(X509Helper, RecordsAgreeWithOpenssl) {
    struct Case {
        const char* name;
        CertSpec spec;
        const char* commonName;
        const char* issuerName;
        int type;
    };
    // Type 1 is expected for an SM2 key, and also for an RSA key whose issuer's CN contains "SM2".
    // Of two CNs the first is taken; with no CN the name falls back to the last O, and an issuer
    // with neither reads as empty.
    const Case cases[] = {
        {"rsa2048", {"rsa", "/C=CN/O=Marovia/CN=Zhang San", ""}, "Zhang San", "Zhang San", 0},
        {"sm2_sm3", {"sm2", "/C=CN/CN=Li Si", "/C=CN/O=Test CA/CN=Marovia Root"}, "Li Si",
         "Marovia Root", 1},
        {"rsa_sm2_issuer", {"rsa", "/CN=Wang Wu", "/O=Test/CN=Marovia SM2 CA"}, "Wang Wu",
         "Marovia SM2 CA", 1},
        {"two_cns", {"rsa", "/C=CN/CN=First/CN=Second", ""}, "First", "First", 0},
        {"two_os", {"rsa", "/C=CN/O=Org One/O=Org Two/OU=Unit", "/C=CN/OU=Only Unit"}, "Org Two", "",
         0},
        {"utf8", {"rsa", "/C=CN/O=玛罗维亚银行/CN=张三", ""}, "张三", "张三", 0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string der = MakeCert(dir.path(), c.name, c.spec);
        ASSERT_FALSE(der.empty());
        // Usage 0 differs from ReadRecord's default of 1, so the nCertUsage check shows that the
        // argument is carried through.
        const CCerInfo info = ReadRecord(der, 0);
        EXPECT_EQ(info.strCerCN, c.commonName);
        EXPECT_EQ(info.strCerIssuer, c.issuerName);
        EXPECT_EQ(info.nCertType, c.type);
        EXPECT_EQ(info.nCertUsage, 0);
        EXPECT_EQ(info.strCerDN, OpensslField(der, "-subject"));
        EXPECT_EQ(info.strCerSN, OpensslField(der, "-serial"));
        // The record's times carry no zone mark, so the "Z" is added before comparing.
        EXPECT_EQ(info.strNotBefore + "Z", OpensslField(der, "-startdate"));
        EXPECT_EQ(info.strNotAfter + "Z", OpensslField(der, "-enddate"));
        EXPECT_TRUE(info.bValidityRead);
        // Members the reading leaves as constructed.
        EXPECT_TRUE(info.bIsCertStore);
        EXPECT_EQ(info.nUKeyState, 4);
        EXPECT_TRUE(info.strDevSN.empty());
        EXPECT_TRUE(info.strUkeyCSP.empty());
    }
}

// Twenty bytes print as 40 hex digits, and the terminating NUL makes 41. A serial that does not
// fit is refused, not shortened as the name and date texts are.
TEST(X509Helper, SerialOfTwentyBytesNeedsFortyOneBytes) {
    ScratchDir dir;
    CertSpec spec;
    spec.serialHex = "7F0102030405060708090A0B0C0D0E0F10111213";
    const std::string der = MakeCert(dir.path(), "serial20", spec);
    ASSERT_FALSE(der.empty());
    testsupport::Bytes bytes = ReadAllBytes(der);
    X509Helper helper;
    ASSERT_TRUE(helper.loadDERCert(bytes.data(), static_cast<int>(bytes.size())));
    char small[40];
    // The filler shows that the refused call left the start of the buffer alone.
    memset(small, 'x', sizeof(small));
    EXPECT_FALSE(helper.GetSerialNumber(small, sizeof(small)));
    EXPECT_EQ(small[0], 'x');
    char exact[41] = {0};
    ASSERT_TRUE(helper.GetSerialNumber(exact, sizeof(exact)));
    EXPECT_EQ(std::string(exact), spec.serialHex);
    EXPECT_EQ(ReadRecord(der).strCerSN, OpensslField(der, "-serial"));
}

// UTCTime up to 2049, GeneralizedTime from 2050: both read as UTC, whatever
// the process's time zone.
TEST(X509Helper, ValidityIsUtcInEveryTimeZone) {
    struct Case {
        const char* notAfter;
        const char* text;
        long seconds;
    };
    // A two-digit UTCTime year below 50 belongs to the 2000s, so "30" is 2030; the second row
    // spells out all four digits.
    const Case cases[] = {
        {"300101000000Z", "2030-01-01 00:00:00", UtcSeconds(2030, 1, 1)},
        {"20500101000000Z", "2050-01-01 00:00:00", UtcSeconds(2050, 1, 1)},
    };
    ScratchDir dir;
    int index = 0;
    for (const Case& c : cases) {
        CertSpec spec;
        spec.notAfter = c.notAfter;
        const std::string der = MakeCert(dir.path(), "validity" + std::to_string(index++), spec);
        ASSERT_FALSE(der.empty());
        // POSIX zone signs run backwards: CST-8 is eight hours ahead of UTC, EST5EDT five behind.
        // A date taken as local time under CST-8 would be 28800 seconds off.
        for (const char* zone : {"UTC0", "CST-8", "EST5EDT"}) {
            SCOPED_TRACE(std::string(c.notAfter) + " TZ=" + zone);
            ScopedEnv tz("TZ", zone);
            tzset();
            // The time left shrinks as the clock runs, so the values computed before and after the
            // reading bound it from above and below: with 1000 before and 999 after, either is
            // accepted.
            const long before = c.seconds - static_cast<long>(time(nullptr));
            const CCerInfo info = ReadRecord(der);
            const long after = c.seconds - static_cast<long>(time(nullptr));
            EXPECT_EQ(info.strNotAfter, c.text);
            EXPECT_GE(info.timeDiffAfter, after);
            EXPECT_LE(info.timeDiffAfter, before);
        }
        // By now `tz` is destroyed; this makes the C library take up the current TZ instead of
        // keeping the loop's last zone.
        tzset();
    }
}

// The two differences have opposite signs: timeDiffAfter is notAfter minus now, timeDiffBefore is
// now minus notBefore. Both are positive only while the certificate is valid.
TEST(X509Helper, ExpiredAndNotYetValid) {
    ScratchDir dir;
    CertSpec expired;
    expired.notBefore = DaysFromNow(-30);
    expired.notAfter = DaysFromNow(-1);
    // Taken before the future dates are computed, so `elapsed` covers all the time that can pass
    // between them and the reading.
    const time_t made = time(nullptr);
    CertSpec future;
    future.notBefore = DaysFromNow(1);
    future.notAfter = DaysFromNow(365);
    const CCerInfo old = ReadRecord(MakeCert(dir.path(), "expired", expired));
    EXPECT_LT(old.timeDiffAfter, 0);
    EXPECT_GT(old.timeDiffBefore, 0);
    const CCerInfo early = ReadRecord(MakeCert(dir.path(), "future", future));
    // A day ahead, less the seconds that making and reading took (many on a
    // loaded machine).
    const long elapsed = static_cast<long>(time(nullptr) - made);
    // One second of slack on each side absorbs rounding to whole seconds. If 3 seconds passed, the
    // value is near -86397 and the accepted range is -86401 to -86396.
    EXPECT_GE(early.timeDiffBefore, -86400 - 1);
    EXPECT_LE(early.timeDiffBefore, -86400 + elapsed + 1);
    EXPECT_GT(early.timeDiffAfter, 0);
}

TEST(X509Helper, BytesThatAreNoCertificate) {
    // The last input begins like a DER SEQUENCE but ends inside its length field.
    const std::vector<std::string> inputs = {"", "not a certificate", std::string("\x30\x82\x01", 3)};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        const CCerInfo info = MakeCerInfo(reinterpret_cast<const unsigned char*>(input.data()),
                                          static_cast<int>(input.size()), 1);
        EXPECT_EQ(info.nCertType, 0);
        EXPECT_EQ(info.nCertUsage, 1);
        EXPECT_TRUE(info.strCerCN.empty() && info.strCerDN.empty() && info.strCerSN.empty());
        EXPECT_TRUE(info.strCerIssuer.empty() && info.strNotAfter.empty() &&
                    info.strNotBefore.empty());
        EXPECT_EQ(info.timeDiffAfter, 0);
        EXPECT_EQ(info.timeDiffBefore, 0);
        // The zero differences alone could pass for a certificate at its limit; this flag tells
        // that nothing was read.
        EXPECT_FALSE(info.bValidityRead);
    }
    X509Helper helper;
    char buf[512] = {0};
    // Starts nonzero to show that the failing getter still sets its output to 0.
    long seconds = 7;
    EXPECT_FALSE(helper.GetSubjectName(buf, sizeof(buf)));
    EXPECT_FALSE(helper.GetDn(buf, sizeof(buf)));
    EXPECT_FALSE(helper.GettimeDiffAfter(seconds));
    EXPECT_EQ(seconds, 0);
    EXPECT_FALSE(helper.IsSM2Cert());
}

// A six-byte buffer takes five characters and the NUL, and the getters still report success, so a
// caller cannot tell from the result that a text was cut.
TEST(X509Helper, TextsAreCutToTheBuffer) {
    ScratchDir dir;
    const std::string der = MakeCert(dir.path(), "cut", CertSpec());
    testsupport::Bytes bytes = ReadAllBytes(der);
    X509Helper helper;
    ASSERT_TRUE(helper.loadDERCert(bytes.data(), static_cast<int>(bytes.size())));
    char buf[6];
    memset(buf, 'x', sizeof(buf));
    ASSERT_TRUE(helper.GetSubjectName(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "Test ");
    ASSERT_TRUE(helper.GetCerNotAfter(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "2030-");
}

}  // namespace
