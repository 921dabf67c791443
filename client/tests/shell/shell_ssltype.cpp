// The real harbrow fills "ssltype.db" in its program folder from the bank
// list's sites at start, and a later start writes them afresh.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "ClientRig.h"
#include "Wait.h"
#include "XSession.h"

using testsupport::Sqlite3Peer;

namespace {

// Runs the client twice on a small site list and reads back, through sqlite, the table it leaves
// in its folder. SiteXml builds the list, the rig hands it to the client, and the same expected
// dump is compared after each start. Between the starts the first client is killed and its table
// altered, so the second comparison shows that old contents are replaced, not added to.
std::string SiteXml(const char* szId, const char* szDomain, const char* szPort, const char* szSsl,
                    const char* szStore, const char* szCert) {
  // Values go in unescaped, so the caller must pass XML entities itself.
  return std::string("<Site><SiteId>") + szId + "</SiteId><SiteName>" + szId + "</SiteName><domain>" +
         szDomain + "</domain><port>" + szPort + "</port><ds>1</ds><dynamic>0</dynamic><ssl>" + szSsl +
         "</ssl><store>" + szStore + "</store><cert>" + szCert + "</cert><attribute>2</attribute></Site>";
}

}  // namespace

TEST(ClientSslType, StartWritesOneRowPerHostAndPortAndAgainOnTheNextStart) {
  testdesktop::XSession x(true);
  ASSERT_TRUE(x.ok());
  ClientRig rig;
  const std::string strSites =
      "<Sites>" + SiteXml("s1", "ebank.example.cn", "443", "1", "O&apos;Neil store", "it&apos;s") +
      SiteXml("s2", "ebank.example.cn", "443", "2", "later", "later") +
      SiteXml("s3", "corp.example.cn", "", "2", "", "corp") + "</Sites>";
  ASSERT_TRUE(rig.Prepare(rig.PageUrl("start.html"), strSites));
  const std::string strDb = rig.Folder() + "/ssltype.db";
  // s1 and s2 share ebank.example.cn:443, the primary key, so the first site wins and ssl stays 1,
  // not 2. The empty port of s3 becomes 0, and the apostrophes come back decoded.
  const std::string strRows =
      "ebank.example.cn:443|1|0|1|O'Neil store|it's|2\n"
      "corp.example.cn:0|1|0|2||corp|2\n";
  const std::string strQuery = "select * from ssl_type order by rowid";

  const pid_t first = rig.Start({});
  EXPECT_TRUE(rig.WaitForStdout(first, "OnTitleChange start page", 30)) << rig.Stdout(first) << rig.Stderr(first);
  EXPECT_EQ(Sqlite3Peer(strDb, ".schema ssl_type"),
            "CREATE TABLE ssl_type(domainport TEXT primary key,ds INTEGER,dynamic INTEGER,ssl INTEGER,"
            "store TEXT,cert TEXT,attribute INTEGER);\n");
  EXPECT_EQ(Sqlite3Peer(strDb, strQuery), strRows);
  const std::string strLog = rig.FlowLog();
  EXPECT_EQ(strLog.find("~~~~~~"), std::string::npos) << strLog;
  // SIGKILL can't be caught, so no exit code of the client touches the table before the edits
  // below.
  kill(first, SIGKILL);
  EXPECT_EQ(rig.WaitExit(first, 10), 128 + SIGKILL);

  // Key values and a stray row from the first run are gone after the next.
  Sqlite3Peer(strDb, "update ssl_type set store='/opt/libskf.so', attribute=3 where ssl=1;"
                     "insert into ssl_type(domainport) values('old.example.cn:1')");
  const pid_t second = rig.Start({});
  EXPECT_TRUE(rig.WaitForStdout(second, "OnTitleChange start page", 30)) << rig.Stdout(second);
  EXPECT_EQ(Sqlite3Peer(strDb, strQuery), strRows);
}
