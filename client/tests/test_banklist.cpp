// Bank list: an XML fixture encrypted by the openssl program under the client
// file key, loaded into CBank under the file name of each operating system.
#include <gtest/gtest.h>

#include <memory>

#include "ClientDefine.h"
#include "TestSupport.h"
#include "Utility.h"
#include "parseassistconfinfo.h"

using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// The table in FileNameFollowsTheOperatingSystem expects the plain ebankconf05.xml for this text.
// That is also Install's default name, so the other tests need not mention the system.
const char kDebianIssue[] = "Debian GNU/Linux 12 \\n \\l\n";

std::string Fixture() { return ReadAll(std::string(CLIENT_TEST_FIXTURES) + "/ebankconf05.xml"); }

// Changes the first match only. A pattern missing from the fixture fails the test and leaves the
// text as it was, so a case cannot pass unnoticed on an unbroken list. EXPECT is used because
// ASSERT needs a function returning void.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Gives a test its own working directory and its own /etc/issue. LoadBankList is passed no path:
// the issue text decides the file name and the file is found in the working directory, so both
// must be in place before a load.
class BankList : public testing::Test {
protected:
    void SetUp() override { UseIssue(kDebianIssue); }

    void UseIssue(const std::string& issue) {
        // Drops the old issue file before the new one is built. A single reset with the new object
        // would construct it first and destroy the old one afterwards, running the old clean-up on
        // top of the new set-up.
        issue_.reset();
        issue_.reset(new testsupport::ScopedIssueFile(issue));
        // Returns from this function only; reached through SetUp, the skip also keeps the test
        // body from running.
        if (!issue_->ok()) GTEST_SKIP() << "needs root for a private /etc/issue";
    }

    void Install(const std::string& xml, const std::string& name = "ebankconf05.xml",
                 const std::string& key = CLIENT_FILE_KEY) {
        const std::string cipher = testsupport::OpensslSm4Encrypt(xml, key);
        ASSERT_FALSE(cipher.empty());
        WriteAll(dir_.file(name), cipher);
    }

    testsupport::ScratchDir dir_;
    // Must stay declared after dir_, whose path it uses. Members are destroyed in reverse order,
    // so this object goes before the folder it points to.
    testsupport::ScopedCwd cwd_{dir_.path()};
    std::unique_ptr<testsupport::ScopedIssueFile> issue_;
};

TEST_F(BankList, LoadsSitesKeysAndPackages) {
    Install(Fixture());
    cparseassistconfinfo reader;
    EXPECT_EQ(reader.GetBankSite("MainSite"), nullptr);
    CBank bank;
    ASSERT_TRUE(reader.LoadBankList(&bank));
    // The reader keeps the caller's pointer and not a copy, so the bank has to outlive the lookups
    // made through the reader.
    EXPECT_EQ(reader.m_pBank, &bank);

    EXPECT_EQ(bank.m_strBankID, "0022");
    EXPECT_EQ(bank.m_strBankName, "Marovia银行");
    EXPECT_EQ(bank.m_strTlsVer, "1.2");
    EXPECT_EQ(bank.m_strAppVersion, "1.0.3.7");
    EXPECT_EQ(bank.m_strAssistUrl,
              "https://update.example.cn/harbrow/harbrowMRV_1.0.3.7_arm64.deb");

    ASSERT_EQ(bank.m_vectorUrls.size(), 3u);
    EXPECT_EQ(bank.m_vectorUrls[1].m_strSiteID, "CorpSite");
    EXPECT_EQ(bank.m_vectorUrls[1].m_strSiteName, "企业网银");
    EXPECT_EQ(bank.m_vectorUrls[1].m_strSiteURL, "https://corp.example.cn/");

    ASSERT_EQ(bank.m_vectorSites.size(), 2u);
    const CSite& s1 = bank.m_vectorSites[0];
    EXPECT_EQ(s1.m_strSiteName, "Login gateway");  // parser's white-space handling
    EXPECT_EQ(s1.m_strDomain, "ebank.example.cn");
    EXPECT_EQ(s1.m_strPort, "443");
    EXPECT_EQ(s1.m_strDs, "1");
    EXPECT_EQ(s1.m_strDynamic, "0");
    EXPECT_EQ(s1.m_strSsl, "2");
    EXPECT_EQ(s1.m_strCertStore, "MY");
    EXPECT_EQ(s1.m_strCertName, "client");
    EXPECT_EQ(s1.m_strAttribute, "a=b");
    EXPECT_EQ(s1.m_strSiteURL, "");
    EXPECT_EQ(bank.m_vectorSites[1].m_strDomain, "");

    ASSERT_EQ(bank.m_vectorSetup.size(), 1u);
    const CSetup& setup = bank.m_vectorSetup[0];
    EXPECT_EQ(setup.m_strAppId, "pdfviewer");
    EXPECT_EQ(setup.m_strDesc, "文档阅读器");
    EXPECT_EQ(setup.m_strDescEN, "Document viewer");
    EXPECT_EQ(setup.m_strLastVersion, "2.1.0");
    EXPECT_EQ(setup.m_strDownloadURL, "https://update.example.cn/pdfviewer_2.1.0.deb");
    EXPECT_EQ(setup.m_strDigest, std::string(64, '1'));
    EXPECT_EQ(setup.m_strVerCompareRule, "dpkg");
    EXPECT_EQ(setup.m_strProcessPath, "/usr/bin/pdfviewer");
    EXPECT_EQ(setup.m_strLocalVersion, "");

    ASSERT_EQ(bank.m_vectorUSBkey.size(), 2u);
    const CUSBKey& k1 = bank.m_vectorUSBkey[0];
    EXPECT_EQ(k1.m_strPID, "7007");
    EXPECT_EQ(k1.m_strVID, "1677");
    EXPECT_EQ(k1.m_strProduct, "MRVKey");
    EXPECT_EQ(k1.m_strAppId, "tuvkskf");
    EXPECT_EQ(k1.m_strDesc, "企业USBKey");
    EXPECT_EQ(k1.m_strDescEN, "Enterprise USB key");
    EXPECT_EQ(k1.m_strLastVersion, "3.2.1");
    EXPECT_EQ(k1.m_strDigest, std::string(64, '2'));
    EXPECT_EQ(k1.m_strSKFPath, "/opt/tuvk/lib/libtuvkskf.so");
    EXPECT_EQ(k1.m_strSKFSignType, "1");
    EXPECT_EQ(k1.m_strClearKeyPinCache, "1");
    // Nothing carries over from the first key: that one has sign type 1 and PIN cache flag 1,
    // while this one shows 2 and 0, the values of a fresh CUSBKey.
    const CUSBKey& k2 = bank.m_vectorUSBkey[1];
    EXPECT_EQ(k2.m_strPID, "700B");
    EXPECT_EQ(k2.m_strSKFPath, "");         // missing: empty
    EXPECT_EQ(k2.m_strSKFSignType, "2");    // empty element: default kept
    EXPECT_EQ(k2.m_strClearKeyPinCache, "0");

    // The Url list answers, first entry of a repeated id.
    CSite* main = reader.GetBankSite("MainSite");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_strSiteURL, "https://ebank.example.cn/index.html");
    EXPECT_EQ(reader.GetBankSite("S1"), nullptr);  // Site entries are not looked up
    EXPECT_EQ(reader.GetBankSite("none"), nullptr);
}

TEST_F(BankList, FileNameFollowsTheOperatingSystem) {
    const struct {
        const char* issue;
        const char* name;
    } cases[] = {
        {"UnionTech OS Desktop 20\n", "ebankconf05_uos_arm64.xml"},
        {"Kylin V10\n", "ebankconf05_kylin_arm64.xml"},
        {"Deepin 20.9\n", "ebankconf05.xml"},
        {kDebianIssue, "ebankconf05.xml"},
    };
    const std::string all[] = {"ebankconf05.xml", "ebankconf05_uos_arm64.xml",
                               "ebankconf05_kylin_arm64.xml"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issue);
        UseIssue(c.issue);
        // Clears what the previous case installed. The first case writes the Kylin file as one of
        // the wrong names; left in place, it would let the second case's first load succeed.
        for (const std::string& name : all) unlink(dir_.file(name).c_str());
        cparseassistconfinfo reader;
        CBank bank;
        // Only the other systems' files present: nothing to load.
        for (const std::string& name : all)
            if (name != c.name) Install(Fixture(), name);
        EXPECT_FALSE(reader.LoadBankList(&bank));
        // The changed BankID shows which file was read: the files under the other names still say
        // 0022.
        Install(Replace(Fixture(), "<BankID>0022</BankID>", "<BankID>own</BankID>"), c.name);
        ASSERT_TRUE(reader.LoadBankList(&bank));
        EXPECT_EQ(bank.m_strBankID, "own");
    }
}

// BankID and BankName are enough for a load. The lists may be missing altogether, and the version
// keeps the default of a new CBank.
TEST_F(BankList, MinimalListHasEmptyListsAndDefaultVersion) {
    Install("<r><BankID>1</BankID><BankName>B</BankName></r>");
    cparseassistconfinfo reader;
    CBank bank;
    ASSERT_TRUE(reader.LoadBankList(&bank));
    EXPECT_TRUE(bank.m_vectorUrls.empty());
    EXPECT_TRUE(bank.m_vectorSites.empty());
    EXPECT_TRUE(bank.m_vectorSetup.empty());
    EXPECT_TRUE(bank.m_vectorUSBkey.empty());
    EXPECT_EQ(bank.m_strAppVersion, "0.0.0.0");
    EXPECT_EQ(bank.m_strTlsVer, "");
}

// The plain empty element in the fixture keeps the default "2"; with ValType NULL the same element
// overwrites it with an empty text.
TEST_F(BankList, ValTypeNullEmptiesAnOptionalValue) {
    Install(Replace(Fixture(), "<SKFSignType/>", "<SKFSignType ValType=\"NULL\"/>"));
    cparseassistconfinfo reader;
    CBank bank;
    ASSERT_TRUE(reader.LoadBankList(&bank));
    ASSERT_EQ(bank.m_vectorUSBkey.size(), 2u);
    EXPECT_EQ(bank.m_vectorUSBkey[1].m_strSKFSignType, "");
}

// Each case breaks the fixture; the load fails and keeps what came before.
TEST_F(BankList, RequiredFieldsMissingAreRefused) {
    // The fixture's digests differ in their repeated character: 1 for the package, 2 for the first
    // key, 3 for the second. The pattern therefore hits the second key and not an earlier Digest.
    const std::string digest2 = "<Digest>" + std::string(64, '3') + "</Digest>";
    const struct {
        const char* name;
        std::string from, to;
        // List sizes after the failed load, which show the order of reading: bank fields, Url,
        // Site, Setup, then keys. A broken entry is not added, but those before it stay. Without
        // the second key's Digest the sizes are 3, 2, 1 and 1; without the first key's PID the
        // last one is 0.
        size_t urls, sites, setups, keys;
    } cases[] = {
        {"second key without Digest", digest2, "", 3, 2, 1, 1},
        {"BankID missing", "<BankID>0022</BankID>", "", 0, 0, 0, 0},
        {"BankID empty with ValType NULL", "<BankID>0022</BankID>",
         "<BankID ValType=\"NULL\"></BankID>", 0, 0, 0, 0},
        {"BankName missing", "<BankName>Marovia银行</BankName>", "", 0, 0, 0, 0},
        {"Url without SiteUrl", "<SiteUrl>https://corp.example.cn/</SiteUrl>", "", 1, 0, 0, 0},
        {"Site without SiteName", "<SiteName>Static</SiteName>", "", 3, 1, 0, 0},
        {"Setup without SetupDescEN", "<SetupDescEN>Document viewer</SetupDescEN>", "", 3, 2,
         0, 0},
        {"Setup with empty Digest", "<Digest>" + std::string(64, '1') + "</Digest>",
         "<Digest></Digest>", 3, 2, 0, 0},
        {"key without PID", "<PID>7007</PID>", "", 3, 2, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install(Replace(Fixture(), c.from, c.to));
        cparseassistconfinfo reader;
        CBank bank;
        EXPECT_FALSE(reader.LoadBankList(&bank));
        // A partly filled bank is not handed to the reader.
        EXPECT_EQ(reader.m_pBank, nullptr);
        EXPECT_EQ(bank.m_vectorUrls.size(), c.urls);
        EXPECT_EQ(bank.m_vectorSites.size(), c.sites);
        EXPECT_EQ(bank.m_vectorSetup.size(), c.setups);
        EXPECT_EQ(bank.m_vectorUSBkey.size(), c.keys);
    }
}

TEST_F(BankList, UnusableFilesAreRefused) {
    // One reader serves all the cases on purpose: a failed load must leave the pointer to the
    // earlier bank alone.
    cparseassistconfinfo reader;
    CBank good;
    Install(Fixture());
    ASSERT_TRUE(reader.LoadBankList(&good));

    // The first case has a good list under a wrong key. The other two use the right key, so it is
    // their content that gets refused.
    const struct {
        const char* name;
        std::string xml;
        std::string key;
    } cases[] = {
        {"other key", Fixture(), "00112233445566778899AABBCCDDEEFF"},
        {"no root element", "<?xml version=\"1.0\"?>", CLIENT_FILE_KEY},
        {"not XML", "plain words", CLIENT_FILE_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.xml, "ebankconf05.xml", c.key);
        CBank bank;
        EXPECT_FALSE(reader.LoadBankList(&bank));
        EXPECT_EQ(reader.m_pBank, &good);  // the last good list still answers
    }
    unlink(dir_.file("ebankconf05.xml").c_str());
    CBank bank;
    EXPECT_FALSE(reader.LoadBankList(&bank));
    ASSERT_NE(reader.GetBankSite("MainSite"), nullptr);
}

TEST_F(BankList, LoadEmptiesTheListsFirst) {
    Install(Fixture());
    cparseassistconfinfo reader;
    CBank bank;
    ASSERT_TRUE(reader.LoadBankList(&bank));
    // Without the clearing, the second load would leave 6 Url entries and 4 keys.
    ASSERT_TRUE(reader.LoadBankList(&bank));
    EXPECT_EQ(bank.m_vectorUrls.size(), 3u);
    EXPECT_EQ(bank.m_vectorUSBkey.size(), 2u);
}

TEST(BankRecords, DefaultsAndAppendingCopy) {
    CBank a;
    EXPECT_EQ(a.m_strAppVersion, "0.0.0.0");
    CUSBKey key;
    EXPECT_EQ(key.m_strSKFSignType, "2");
    EXPECT_EQ(key.m_strClearKeyPinCache, "0");
    CLanguage lang;
    EXPECT_EQ(lang.iResult, 0);
    EXPECT_EQ(lang.m_nIgnore, 0);
    EXPECT_EQ(lang.m_strCHS, "");

    a.m_strBankID = "A";
    a.m_vectorUrls.resize(2);
    a.m_vectorUSBkey.resize(1);
    CBank b;
    // Declared first and assigned afterwards, because "CBank b = a" would call the copy
    // constructor and not the assignment tested here.
    b = a;
    EXPECT_EQ(b.m_strBankID, "A");
    EXPECT_EQ(b.m_vectorUrls.size(), 2u);
    b = a;  // appends: the lists double
    EXPECT_EQ(b.m_vectorUrls.size(), 4u);
    EXPECT_EQ(b.m_vectorUSBkey.size(), 2u);
    // Empties the lists but not the strings. Calling it before an assignment gives a plain copy:
    // the next one ends with 2 Url entries, where 4 + 2 would make 6.
    b.CleanUp();
    EXPECT_TRUE(b.m_vectorUrls.empty());
    EXPECT_EQ(b.m_strBankID, "A");  // strings stay
    b = a;
    EXPECT_EQ(b.m_vectorUrls.size(), 2u);
}

}  // namespace
