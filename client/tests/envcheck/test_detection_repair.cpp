// Repairs against the local HTTPS server (the test CA reaches libcurl as
// the system bundle in this process's private mount namespace), with the
// package manager and the installers as stand-ins that record what they
// get.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ContextDetection.h"
#include "DetectionRig.h"
#include "StartProbe.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "UserUmask.h"
#include "Utility.h"

namespace {

const char kPackage[] = "tool_1.0_all.deb";

// The server and the installer scripts append to the same log, so the lines kept here show
// downloads and installs in their order. rfind from position 0 tests for a prefix.
std::string EventLines(const std::string& strLog) {
  std::ifstream in(strLog);
  std::string strLines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("REQUEST GET", 0) == 0 || line.rfind("INSTALL", 0) == 0) strLines += line + "\n";
  return strLines;
}

// Each test gets its own server, site, log and program folder, so request counts start at 0; the
// certificates are shared by the suite. The bank entry and the installer script both speak of the
// package tool at 1.0, which is not installed at first, so a repair has work to do. m_strServerLog
// is built from m_logs and has to be declared after it.
class RepairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pPki = new testsupport::ScratchDir("envcheck-pki");
    ASSERT_TRUE(tuvktest::MakeTestPki(s_pPki->path()));
  }
  static void TearDownTestSuite() { delete s_pPki; }

  void SetUp() override {
    m_strContent = "package " + std::to_string(getpid()) + std::string(3000, 'p');
    m_strDigest = testsupport::OpensslSm3Hex(m_strContent);
    // An SM3 digest has 32 bytes, hence 64 hex digits; another length means that no digest was
    // obtained.
    ASSERT_EQ(m_strDigest.size(), 64u);
    testsupport::WriteAll(m_site.file(kPackage), m_strContent);
    tuvktest::TestHttpServer::Options options;
    options.tlsCert = s_pPki->file("server.pem");
    options.tlsKey = s_pPki->file("server.key");
    options.root = m_site.path();
    options.logFile = m_strServerLog;
    m_server = std::make_unique<tuvktest::TestHttpServer>(options);
    ASSERT_TRUE(m_server->ok());
    UseSystem("Deepin 20.9\n");
    m_rig.InstallDpkg();
    m_rig.InstallInstallers("tool", "1.0", 0, m_strServerLog);
  }

  // /etc with the system's /etc/issue and the test CA as the system bundle.
  void UseSystem(const std::string& strIssue) {
    // Assignment alone would build the new folder while the old one is still in place and tear the
    // old one down afterwards. The reset ends the old one first.
    m_etc.reset();
    m_etc = std::make_unique<testsupport::ScopedEtcFolder>(std::map<std::string, std::string>{
        {"issue", strIssue}, {"ssl/certs/ca-certificates.crt", testsupport::ReadAll(s_pPki->file("ca.pem"))}});
    ASSERT_TRUE(m_etc->ok()) << "needs root and a private mount namespace";
  }

  // A template because packages and key drivers are separate types with the same field names.
  template <typename Entry>
  Entry MakeEntry(const std::string& strPath) {
    Entry entry;
    entry.m_strAppId = "tool";
    entry.m_strLastVersion = "1.0";
    entry.m_strVerCompareRule = "1";
    entry.m_strDownloadURL = m_server->Url(strPath);
    entry.m_strDigest = m_strDigest;
    return entry;
  }
  void UseSetup(const std::string& strPath = std::string("/files/") + kPackage) {
    m_detection.m_Bank.m_vectorSetup = {MakeEntry<CSetup>(strPath)};
    m_detection.m_pBank = &m_detection.m_Bank;
  }
  // Counts over the whole log of the test, so tests with several repairs compare against an
  // earlier count.
  int Requests() const { return m_server->CountLog("REQUEST GET"); }
  std::string InPlace() const { return m_rig.ProgramFolder() + "/" + kPackage; }

  static testsupport::ScratchDir* s_pPki;
  envtest::DetectionRig m_rig;
  testsupport::ScratchDir m_site{"envcheck-site"};
  testsupport::ScratchDir m_logs{"envcheck-log"};
  const std::string m_strServerLog = m_logs.file("server.log");
  std::unique_ptr<tuvktest::TestHttpServer> m_server;
  std::unique_ptr<testsupport::ScopedEtcFolder> m_etc;
  std::string m_strContent, m_strDigest;
  CContextDetection m_detection;
};

testsupport::ScratchDir* RepairTest::s_pPki = nullptr;

}  // namespace

// Downloaded, checked, moved into the program folder and installed from a
// private copy: Kylin through pkexec and dpkg, elsewhere the desktop's
// installer.
TEST_F(RepairTest, InstallsAPrivateCopyWithTheRightDigest) {
  struct Case {
    const char* pszIssue;
    const char* pszProgram;
    const char* pszArgsBefore;
  } cases[] = {{"Deepin 20.9\n", "deepin-deb-installer", ""}, {"Kylin V10 SP1\n", "pkexec", "dpkg\n-i\n"}};
  for (const Case& c : cases) {
    UseSystem(c.pszIssue);
    // A package left by the earlier case would have the right digest and spare the request counted
    // below.
    unlink(InPlace().c_str());
    UseSetup();
    const int nBefore = Requests();
    const size_t nReceived = m_rig.ReceivedFiles().size();

    CLanguage lan;
    EXPECT_EQ(m_detection.CheckandRepairSetup(&lan, 0, true), 1) << c.pszIssue;
    EXPECT_EQ(lan.m_strCHS, "已安装 版本号：1.0");
    EXPECT_EQ(Requests(), nBefore + 1);

    const std::string strCalls = m_rig.Calls(c.pszProgram);
    const std::string strPrefix = std::string(c.pszArgsBefore) + "/tmp/harbrow-install-";
    // Searches from the end because the record of calls grows with each run.
    const size_t at = strCalls.rfind(strPrefix);
    ASSERT_NE(at, std::string::npos) << strCalls;
    // The path runs from behind the arguments to the end of its line. For pkexec these are dpkg
    // and -i with their line ends, 8 characters, so the path starts 8 behind the match; for the
    // desktop's installer it starts at the match itself.
    const std::string strCopy = strCalls.substr(at + std::string(c.pszArgsBefore).size(),
                                                strCalls.find('\n', at + strPrefix.size()) - at -
                                                    std::string(c.pszArgsBefore).size());
    EXPECT_EQ(std::filesystem::path(strCopy).filename(), kPackage);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(strCopy).parent_path())) << "copy left behind";

    ASSERT_EQ(m_rig.ReceivedFiles().size(), nReceived + 1);
    EXPECT_EQ(m_rig.ReceivedFolderModes().back(), "700");
    EXPECT_EQ(testsupport::OpensslSm3Hex(testsupport::ReadAll(m_rig.ReceivedFiles().back())), m_strDigest);
    EXPECT_EQ(testsupport::ReadAll(InPlace()), m_strContent);
    EXPECT_FALSE(std::filesystem::exists(m_rig.ProgramFolder() + "/Temp/" + kPackage));
    // 0.9 is below 1.0, so the next case has something to repair again.
    m_rig.SetInstalled("tool", "0.9");
  }
}

// The client runs with its private umask, descriptors of its own and
// signals ignored and blocked; the installers it starts (the start probe
// stands in for them) get what the same program started from the user's
// session gets: no descriptor above 2, no blocked or ignored signal, her
// umask.
TEST_F(RepairTest, InstallersStartWithTheUsersUmaskAndNothingOfTheClients) {
  const std::string strReport = m_logs.file("start-probe");
  testsupport::ScopedEnv probeOut("TUVK_START_PROBE_OUT", strReport.c_str());
  for (const auto& [pszIssue, pszInstaller] : {std::pair<const char*, const char*>{"Deepin 20.9\n", "deepin-deb-installer"},
                                              {"Kylin V10 SP1\n", "pkexec"}}) {
    // The probe installs nothing, so dpkg keeps reporting tool as missing and each round repairs
    // again without a reset.
    m_rig.InstallStartProbeAs(pszInstaller);
    for (const mode_t nUser : {mode_t{022}, mode_t{027}}) {
      // The trace prints the umask in decimal: 022 shows as 18 and 027 as 23.
      SCOPED_TRACE(std::string(pszInstaller) + " " + std::to_string(nUser));
      UseSystem(pszIssue);
      unlink(InPlace().c_str());
      // Without this, a round whose installer never started could pass on the report of the round
      // before.
      unlink(strReport.c_str());
      UseSetup();
      const std::string strSession = testsupport::DescribeStartProbe(testsupport::StartProbeFromSession(nUser));
      // KeepPrivateUmask gets no argument, so the user's umask must be in force when it is called.
      const mode_t nOld = umask(nUser);
      KeepPrivateUmask();
      {
        testsupport::DirtyStarter dirty;
        CLanguage lan;
        m_detection.CheckandRepairSetup(&lan, 0, true);
      }
      SetUserUmask(-1);
      umask(nOld);
      EXPECT_EQ(testsupport::DescribeStartProbe(testsupport::ReadStartProbeReport(strReport)), strSession);
    }
  }
}

TEST_F(RepairTest, WrongDigestInstallsNothing) {
  // A well-formed digest of other content, so it is the comparison that has to fail, not the
  // digest's form.
  const std::string strWrong = testsupport::OpensslSm3Hex("another package");
  // The two repair paths log almost the same line: the one for packages has a colon after
  // tempFileDigest, the one for keys has none. The log keeps both rounds, and the colon stops the
  // package's line from matching in the key's round.
  struct Case {
    bool bKey;
    const char* pszLogLine;
  } cases[] = {{false, ",tempFileDigest:"}, {true, ",tempFileDigest"}};
  for (const Case& c : cases) {
    CLanguage lan;
    if (c.bKey) {
      m_detection.m_Bank.m_vectorUSBkey = {MakeEntry<CUSBKey>(std::string("/files/") + kPackage)};
      m_detection.m_Bank.m_vectorUSBkey[0].m_strDigest = strWrong;
      m_detection.m_pBank = &m_detection.m_Bank;
      EXPECT_EQ(m_detection.CheckandRepairUSBKeyDriver(&lan, 0, true, true), 0);
    } else {
      UseSetup();
      m_detection.m_Bank.m_vectorSetup[0].m_strDigest = strWrong;
      EXPECT_EQ(m_detection.CheckandRepairSetup(&lan, 0, true), 0);
    }
    EXPECT_EQ(lan.m_strCHS, "修复失败，文件下载失败！");
    EXPECT_EQ(lan.m_strCHT, "修复失败，文件下载失败！");
    EXPECT_EQ(lan.m_strEN, "修复失败，文件下载失败！");
    EXPECT_NE(m_rig.FlowLog().find("摘要不一致，文件下载失败,newDigest: " + strWrong + c.pszLogLine + m_strDigest),
              std::string::npos)
        << m_rig.FlowLog();
    // The download stays in "Temp"; nothing reaches the program folder.
    EXPECT_EQ(testsupport::ReadAll(m_rig.ProgramFolder() + "/Temp/" + kPackage), m_strContent);
    EXPECT_FALSE(std::filesystem::exists(InPlace()));
  }
  EXPECT_EQ(m_rig.Calls("deepin-deb-installer"), "");
  EXPECT_EQ(m_rig.Calls("pkexec"), "");
}

// A package with the right digest already in place: no request; one with
// the wrong digest is replaced by the download.
TEST_F(RepairTest, PackageInPlaceNeedsNoRequest) {
  testsupport::WriteAll(InPlace(), m_strContent);
  UseSetup();
  CLanguage lan;
  EXPECT_EQ(m_detection.CheckandRepairSetup(&lan, 0, true), 1);
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(m_rig.ReceivedFiles().size(), 1u);

  // Sets the version back, since with 1.0 installed no repair would run and the damaged file would
  // stay.
  m_rig.SetInstalled("tool", "0.9");
  testsupport::WriteAll(InPlace(), "damaged");
  EXPECT_EQ(m_detection.CheckandRepairSetup(&lan, 0, true), 1);
  EXPECT_EQ(Requests(), 1);
  EXPECT_EQ(testsupport::ReadAll(InPlace()), m_strContent);
}

TEST_F(RepairTest, AddressesThatNameNoFileOrFail) {
  // The first three addresses are turned down before any request, with the general text: a bare
  // name without a server, an empty last part, and two dots. missing.deb is a usable name, so one
  // request goes out, and its failure gives the download text.
  struct Case {
    std::string strUrl;
    const char* pszCHS;
    int nRequests;
    const char* pszLog;
  } cases[] = {
      {kPackage, "修复失败！", 0, nullptr},
      {m_server->Url("/files/"), "修复失败！", 0, nullptr},
      {m_server->Url("/files/.."), "修复失败！", 0, nullptr},
      {m_server->Url("/files/missing.deb"), "修复失败，文件下载失败！", 1, "文件下载失败"},
  };
  for (const Case& c : cases) {
    UseSetup();
    m_detection.m_Bank.m_vectorSetup[0].m_strDownloadURL = c.strUrl;
    const int nBefore = Requests();
    CLanguage lan;
    EXPECT_EQ(m_detection.CheckandRepairSetup(&lan, 0, true), 0) << c.strUrl;
    EXPECT_EQ(lan.m_strCHS, c.pszCHS) << c.strUrl;
    EXPECT_EQ(lan.m_strEN, c.pszCHS) << c.strUrl;
    EXPECT_EQ(Requests() - nBefore, c.nRequests) << c.strUrl;
    if (c.pszLog) EXPECT_NE(m_rig.FlowLog().find(c.pszLog), std::string::npos);
  }
  EXPECT_EQ(m_rig.ReceivedFiles().size(), 0u);
}

// The package in the program folder is swapped for other bytes again and
// again while repairs run: the installer only ever gets the checked bytes.
TEST_F(RepairTest, ASwappedPackageNeverReachesTheInstaller) {
  const std::string strGood = m_rig.ProgramFolder() + "/good";
  const std::string strBad = m_rig.ProgramFolder() + "/bad";
  std::atomic<bool> bStop{false};
  std::thread swapper([&] {
    // Even rounds put the good package in place, odd ones the bad. Both are written under other
    // names and moved in by rename, which replaces the file in one step, so a reader opens one
    // whole version or the other.
    for (unsigned n = 0; !bStop; ++n) {
      testsupport::WriteAll(strGood, m_strContent);
      // Seven bytes from position 100 give way to the seven letters of "swapped", and the original
      // goes on at 107. The length stays the same, so only the content gives the swap away.
      testsupport::WriteAll(strBad, m_strContent.substr(0, 100) + "swapped" + m_strContent.substr(107));
      rename((n % 2 ? strBad : strGood).c_str(), InPlace().c_str());
    }
  });
  UseSetup();
  for (int i = 0; i < 15; ++i) {
    CLanguage lan;
    // Either result is fine here, as a repair may meet the bad package; what counts is what the
    // installer received.
    m_detection.CheckandRepairSetup(&lan, 0, true);
    m_rig.SetInstalled("tool", "0.9");
  }
  bStop = true;
  swapper.join();
  // Without a received file the loop below would check nothing and pass.
  ASSERT_FALSE(m_rig.ReceivedFiles().empty());
  for (const std::string& strFile : m_rig.ReceivedFiles())
    EXPECT_EQ(testsupport::ReadAll(strFile), m_strContent) << strFile;
}

// Two detection objects repair on two threads: one download and one
// installer after the other.
TEST_F(RepairTest, RepairsFromTwoThreadsRunOneAfterTheOther) {
  // The 0.4 seconds inside each install give the other thread time to interfere; an overlap would
  // show as a line of one repair between the lines of the other.
  m_rig.InstallInstallers("tool", "1.0", 0.4, m_strServerLog);
  const std::string strOther = "other_2.0_all.deb";
  const std::string strOtherContent = "other " + m_strContent;
  testsupport::WriteAll(m_site.file(strOther), strOtherContent);
  CContextDetection first, second;
  first.m_Bank.m_vectorSetup = {MakeEntry<CSetup>(std::string("/files/") + kPackage)};
  second.m_Bank.m_vectorSetup = {MakeEntry<CSetup>("/files/" + strOther)};
  second.m_Bank.m_vectorSetup[0].m_strAppId = "other";
  second.m_Bank.m_vectorSetup[0].m_strDigest = testsupport::OpensslSm3Hex(strOtherContent);
  first.m_pBank = &first.m_Bank;
  second.m_pBank = &second.m_Bank;
  CLanguage lanFirst, lanSecond;
  // The two objects share neither bank nor result, so whatever keeps the repairs apart has to work
  // across objects.
  std::thread a([&] { first.CheckandRepairSetup(&lanFirst, 0, true); });
  std::thread b([&] { second.CheckandRepairSetup(&lanSecond, 0, true); });
  a.join();
  b.join();
  const std::string strEvents = EventLines(m_strServerLog);
  const std::string strOneThenOther = std::string("REQUEST GET /files/") + kPackage + "\nINSTALL begin " + kPackage +
                                      "\nINSTALL end\nREQUEST GET /files/" + strOther + "\nINSTALL begin " +
                                      strOther + "\nINSTALL end\n";
  const std::string strOtherThenOne = "REQUEST GET /files/" + strOther + "\nINSTALL begin " + strOther +
                                      "\nINSTALL end\nREQUEST GET /files/" + kPackage + "\nINSTALL begin " +
                                      kPackage + "\nINSTALL end\n";
  // Either thread may go first, so both orders are accepted. Comparing the whole text also rules
  // out a second download or install.
  EXPECT_TRUE(strEvents == strOneThenOther || strEvents == strOtherThenOne) << strEvents;
  EXPECT_EQ(testsupport::ReadAll(m_rig.ProgramFolder() + "/" + strOther), strOtherContent);
}
