// The SSL-type table at the class: schema and rows as the sqlite3 program
// reads them, the key's update of SSL kind 1, a missing table, two threads
// updating at once, and a program folder that cannot be written.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CefSslMgr_Domain.h"
#include "TestSupport.h"
#include "xlog.h"

using testsupport::Sqlite3Peer;

namespace {

// The sqlite3 shell prints the CREATE statement as it was written, so column order, type words and
// spacing all count in the comparison, and the final line feed is the shell's own.
const char kSchema[] =
    "CREATE TABLE ssl_type(domainport TEXT primary key,ds INTEGER,dynamic INTEGER,ssl INTEGER,"
    "store TEXT,cert TEXT,attribute INTEGER);\n";

// The numeric columns are passed as text because the CSite members are filled from strings; that
// lets a test feed values such as " 8443x", "" or "abc" and see what number reaches the table.
CSite Site(const char* domain, const char* port, const char* ds, const char* dynamic, const char* ssl,
           const char* store, const char* cert, const char* attribute) {
    CSite site;
    site.m_strDomain = domain;
    site.m_strPort = port;
    site.m_strDs = ds;
    site.m_strDynamic = dynamic;
    site.m_strSsl = ssl;
    site.m_strCertStore = store;
    site.m_strCertName = cert;
    site.m_strAttribute = attribute;
    return site;
}

// A program folder as the working directory and the flow log beside it.
class SslTypeTest : public ::testing::Test {
protected:
    // The order matters: the folder must exist before it becomes the working directory, and the
    // log must be open before the class is used. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        std::filesystem::create_directory(m_strProgram);
        m_pCwd = std::make_unique<testsupport::ScopedCwd>(m_strProgram);
        ASSERT_TRUE(xlog_init(m_root.file("log").c_str(), "log", true, ""));
        // Only the in-memory list is filled here; nothing reaches the database until a test calls
        // InitDomainPortSslState.
        m_ssl.m_Bank.m_vectorSites = {
            Site("ebank.example.cn", "443", "1", "0", "1", "MY", "O'Brien's cert", "2"),
            Site("ebank.example.cn", "443", "9", "9", "2", "other", "other", "9"),  // same host and port
            Site("corp.example.cn", "", "0", "1", "2", "it's", "", ""),
            Site("pay.example.cn", " 8443x", "-3", "1", "1", "", "c", "abc"),
        };
    }
    void TearDown() override { xlog_close(); }

    std::string Db() const { return m_strProgram + "/ssltype.db"; }
    // Ordering by rowid gives the rows in the order they were inserted, which a plain select does
    // not promise.
    std::string Rows() const { return Sqlite3Peer(Db(), "select * from ssl_type order by rowid"); }
    std::string FlowLog() const { return testsupport::ReadFolder(m_root.file("log")); }

    // Declaration order counts: m_strProgram is built from m_root, and destruction runs in
    // reverse, so m_pCwd is gone before the scratch folder is.
    testsupport::ScratchDir m_root{"ssltype"};
    const std::string m_strProgram = m_root.file("program");
    std::unique_ptr<testsupport::ScopedCwd> m_pCwd;
    CefSslMgrDomain m_ssl;
};

// The first flow-log line that names `szOperation`, empty when none does.
std::string LineOf(const std::string& strLog, const char* szOperation) {
    const size_t nAt = strLog.find(szOperation);
    if (nAt == std::string::npos) return std::string();
    const size_t nStart = strLog.rfind('\n', nAt);
    const size_t nBegin = nStart == std::string::npos ? 0 : nStart + 1;
    // When the match is on a last line without a line feed, find gives npos; the huge count that
    // results is cut by substr to the end of the text.
    return strLog.substr(nBegin, strLog.find('\n', nAt) - nBegin);
}

// Four sites give three rows: the second ebank entry has the same key ebank.example.cn:443, so the
// first one's values stay. An empty port becomes 0, " 8443x" becomes 8443 and the attribute "abc"
// becomes 0, while -3 keeps its sign and the apostrophes in the text columns survive.
const char kInitialRows[] =
    "ebank.example.cn:443|1|0|1|MY|O'Brien's cert|2\n"
    "corp.example.cn:0|0|1|2|it's||0\n"
    "pay.example.cn:8443|-3|1|1||c|0\n";

}  // namespace

TEST_F(SslTypeTest, OneRowPerHostAndPortAsTheProgramReadsThem) {
    m_ssl.InitDomainPortSslState();
    EXPECT_EQ(Sqlite3Peer(Db(), ".schema ssl_type"), kSchema);
    EXPECT_EQ(Rows(), kInitialRows);
    // The site holds ds as a string, so typeof is what proves that a number was stored; the row
    // listing prints "1" for either.
    EXPECT_EQ(Sqlite3Peer(Db(), "select typeof(ds), typeof(store) from ssl_type limit 1"), "integer|text\n");
    // Six tildes mark the class's failure lines, so their absence shows that the repeated host and
    // port was not logged as an error.
    EXPECT_EQ(FlowLog().find("~~~~~~"), std::string::npos) << FlowLog();

    // A second start empties the table and writes the sites afresh.
    Sqlite3Peer(Db(), "insert into ssl_type(domainport) values('stale:1');"
                      "update ssl_type set store='/old/libskf.so' where ssl=1");
    // With pay.example.cn taken off the list, the second listing must lose that row and the
    // inserted stale:1 row, and ebank's store must read MY again.
    m_ssl.m_Bank.m_vectorSites.pop_back();
    m_ssl.InitDomainPortSslState();
    EXPECT_EQ(Rows(), "ebank.example.cn:443|1|0|1|MY|O'Brien's cert|2\ncorp.example.cn:0|0|1|2|it's||0\n");
}

TEST_F(SslTypeTest, KeyValuesGoToSslKindOneOnly) {
    m_ssl.InitDomainPortSslState();
    // True means that the statement ran, not that a row changed.
    EXPECT_TRUE(m_ssl.UpdateDbCertStoreAndAttrFromSSL(7, "/nowhere", 5));  // no row matches
    EXPECT_EQ(Rows(), kInitialRows);
    // Both rows with ssl 1 get the new store and attribute and keep their ds, dynamic and cert;
    // the corp row has ssl 2 and stays. The apostrophe in the path must arrive as data and not end
    // an SQL string.
    EXPECT_TRUE(m_ssl.UpdateDbCertStoreAndAttrFromSSL(1, "/opt/key's/libskf.so", 3));
    EXPECT_EQ(Rows(),
              "ebank.example.cn:443|1|0|1|/opt/key's/libskf.so|O'Brien's cert|3\n"
              "corp.example.cn:0|0|1|2|it's||0\n"
              "pay.example.cn:8443|-3|1|1|/opt/key's/libskf.so|c|3\n");
    // This update goes by the stored key, so an empty port has to be given as ":0", and it reaches
    // a row of SSL kind 2 as well.
    EXPECT_TRUE(m_ssl.UpdateDbCertStoreAndAttrFromDomainPort("corp.example.cn:0", "S", 4));
    EXPECT_EQ(Sqlite3Peer(Db(), "select store, attribute from ssl_type where ssl=2"), "S|4\n");
    // Adding a known host and port keeps its row.
    EXPECT_TRUE(m_ssl.AddCefSslTypeToDb("corp.example.cn:0", 5, 5, 5, "x", "y", 5));
    // One row with ds still 0 shows that the fives were dropped although the call answered true.
    EXPECT_EQ(Sqlite3Peer(Db(), "select count(*), min(ds) from ssl_type where domainport like 'corp%'"), "1|0\n");
    EXPECT_EQ(FlowLog().find("~~~~~~"), std::string::npos) << FlowLog();
}

TEST_F(SslTypeTest, MissingTableAnswersFalseWithItsLine) {
    m_ssl.InitDomainPortSslState();
    // Dropping the table leaves a database file that still opens, so the updates fail at the
    // statement and log another message than the one for an unwritable folder.
    ASSERT_EQ(Sqlite3Peer(Db(), "drop table ssl_type"), "");
    EXPECT_FALSE(m_ssl.UpdateDbCertStoreAndAttrFromSSL(1, "/opt/libskf.so", 3));
    EXPECT_FALSE(m_ssl.UpdateDbCertStoreAndAttrFromDomainPort("ebank.example.cn:443", "/opt/libskf.so", 3));
    const std::string strLog = FlowLog();
    // The flow log's function column keeps 36 characters of the name.
    for (const char* szOperation : {"UpdateDbCertStoreAndAttrFromSSL", "UpdateDbCertStoreAndAttrFromDomainPo"}) {
        // An operation that logged nothing gives an empty line here, which fails all three checks
        // below.
        const std::string strLine = LineOf(strLog, szOperation);
        EXPECT_NE(strLine.find("CefSslMgr_Domain.cpp"), std::string::npos) << strLine;
        EXPECT_NE(strLine.find("ERROR"), std::string::npos) << strLine;
        EXPECT_NE(strLine.find("~~~~~~DB table ssl_type do not exist"), std::string::npos) << strLine;
    }
    // The table is not recreated by an update.
    EXPECT_EQ(Sqlite3Peer(Db(), ".tables"), "");
}

TEST_F(SslTypeTest, TwoThreadsUpdatingAtOnceBothSucceed) {
    m_ssl.InitDomainPortSslState();
    const int kRounds = 40;
    // Each thread writes only its own slot and the slots are read after the joins, so the counters
    // need no lock.
    int nFailed[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs; the other captures are references, valid because the joins come before the
        // end of the test.
        threads.emplace_back([&, t] {
            CefSslMgrDomain own;  // each thread its own object, as the key threads have
            for (int i = 0; i < kRounds; ++i)
                if (!own.UpdateDbCertStoreAndAttrFromSSL(1, "/lib" + std::to_string(t) + ".so", t)) ++nFailed[t];
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(nFailed[0], 0);
    EXPECT_EQ(nFailed[1], 0);
    // Either thread may write last, but one update sets both rows of kind 1, so two different
    // stores here would mean that the updates had mixed.
    const std::string strRows = Sqlite3Peer(Db(), "select distinct store from ssl_type where ssl=1");
    EXPECT_TRUE(strRows == "/lib0.so\n" || strRows == "/lib1.so\n") << strRows;
    EXPECT_EQ(FlowLog().find("~~~~~~"), std::string::npos) << FlowLog();
}

// The program folder mounted read-only in a private mount namespace (file
// modes do not stop root): with and without an earlier table, every
// operation logs and returns.
TEST_F(SslTypeTest, ReadOnlyFolderLogsAndReturns) {
    for (const bool bEarlierTable : {false, true}) {
        SCOPED_TRACE(bEarlierTable ? "earlier table" : "no file");
        // The pass without a table needs no file at all; removing a file that is not there is no
        // error.
        std::filesystem::remove(Db());
        if (bEarlierTable) m_ssl.InitDomainPortSslState();
        // A new log folder keeps lines from the writable set-up call from satisfying the checks
        // below.
        std::filesystem::remove_all(m_root.file("log"));
        ASSERT_TRUE(xlog_init(m_root.file("log").c_str(), "log", true, ""));
        // The mounts are made in a child so that this process keeps its writable view of the
        // folder and can inspect it afterwards.
        const int nStatus = testsupport::RunInChild([&] {
            // Making the whole tree private comes first, because on a host with shared mounts the
            // later ones would otherwise spread out of the new namespace.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return 90;
            // A bind mount takes two calls, since the read-only flag takes effect only on the
            // remount. The log folder lies beside the program folder, so it stays writable.
            if (mount(m_strProgram.c_str(), m_strProgram.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, m_strProgram.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return 91;
            m_ssl.InitDomainPortSslState();
            if (m_ssl.AddCefSslTypeToDb("a:1", 0, 0, 1, "", "", 0)) return 1;
            // Host and port are passed separately here and come back joined as "b:2" in the
            // failure line checked below.
            m_ssl.SetDomainPortSslState("b", 2, 0, 0, 1, "s", "c", 0);
            if (m_ssl.UpdateDbCertStoreAndAttrFromSSL(1, "/x", 1)) return 2;
            return 0;
        });
        ASSERT_NE(nStatus, 90) << "no private mount namespace";
        ASSERT_NE(nStatus, 91) << "no read-only bind mount";
        EXPECT_EQ(nStatus, 0);
        const std::string strLog = FlowLog();
        const std::string strInit = LineOf(strLog, "InitDomainPortSslState");
        EXPECT_NE(strInit.find("~~~~~~DB:"), std::string::npos) << strLog;
        EXPECT_NE(LineOf(strLog, "UpdateDbCertStoreAndAttrFromSSL").find("~~~~~~DB:"), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("~~~~~~AddCefSslTypeToDb Failed.DomainPort:b:2,nDs:0,DynamicSsl:0,SslType:1,"
                              "CertStore:s,CertName:c,Attribute:0"),
                  std::string::npos)
            << strLog;
        // Nothing was written: the folder is as it was.
        EXPECT_EQ(std::filesystem::exists(Db()), bEarlierTable);
        // Initialising normally empties the table first, so unchanged rows show that the failed
        // call did not get as far as deleting them.
        if (bEarlierTable) {
            EXPECT_EQ(Rows(), kInitialRows);
        }
    }
}
