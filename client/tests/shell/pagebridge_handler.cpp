// The page object's handler without a page: argument rules, page storage,
// the renderer's own answers, the scope of the page object, and both D-Bus
// senders against the private session bus (dbus-monitor as the witness).

#include <dbus/dbus.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BankList.h"
#include "BrowserProcess.h"
#include "BusMonitor.h"
#include "CefV8HandlerEx.h"
#include "FlowLogText.h"
#include "HandlerCall.h"
#include "OsVersion.h"
#include "PageScope.h"
#include "SetupVersion.h"
#include "SignalListener.h"
#include "TestSupport.h"
#include "Utility.h"
#include "ZelqFunctions.h"

// Each test drives CefV8HandlerEx over a scratch folder, mostly through Call, which runs a page
// function by name and flattens the answer to a short text: "u" for undefined, "b:" for a boolean,
// "s:" for a string. The folder holds the config file, the log and the key of the shared records,
// so handlers given one folder see the same stored keys. State wider than one handler needs more
// care: PATH is changed through scoped objects, the recorded browser process is reset by hand, and
// the tests that need another /etc or bus address run in a child process.
extern char** environ;

namespace {

// A new fixture object is made for each test, so config files, logs and stored keys of one test
// cannot answer for another.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pDir = std::make_unique<testsupport::ScratchDir>("pagebridge");
    m_strFolder = m_pDir->path();
  }
  std::unique_ptr<testsupport::ScratchDir> m_pDir;
  std::string m_strFolder;
};

// Leading blanks are skipped, a sign is taken, and reading stops at the first character that is no
// digit, so "  42abc" gives 42. Text without digits gives 0, and a value too large for an int is
// held at 2147483647 instead of wrapping.
TEST(ArgumentNumber, ReadsLikeTheCLibrary) {
  struct Case {
    const char* pszText;
    int nValue;
  } cases[] = {{"12", 12}, {" 1x", 1},      {"1", 1},
               {"x", 0},   {"", 0},         {"-3", -3},
               {"+7", 7},  {"  42abc", 42}, {"99999999999999", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(ZelqArgumentNumber(c.pszText), c.nValue) << c.pszText;
}

TEST(ZelqFunctionList, FortyThreeNamesWithTheirParameterCounts) {
  // The number is pinned, so adding or removing a page function has to be acknowledged here as
  // well as in the table.
  ASSERT_EQ(kZelqFunctionCount, 43u);
  for (size_t i = 0; i < kZelqFunctionCount; ++i) {
    const std::string strParams = kZelqFunctions[i].pszParams;
    // Names are separated by commas, so two commas mean three parameters. The empty list has no
    // comma either and would count as one, which is why the check treats it apart.
    const size_t nCommas = std::count(strParams.begin(), strParams.end(), ',');
    EXPECT_EQ(kZelqFunctions[i].nParams, strParams.empty() ? 0 : nCommas + 1) << kZelqFunctions[i].pszName;
  }
}

// The cases share one handler and run in order: the get without arguments answers "abc" only
// because the save before it succeeded. The refused saves leave nothing behind. An empty key is an
// argument error and gives undefined, while a well-formed key that was never stored gives an empty
// string.
TEST_F(PageBridgeTest, CountRulesAsTheTableGivesThem) {
  CefV8HandlerEx handler(m_strFolder);
  struct Case {
    const char* pszName;
    std::vector<std::string> vecArgs;
    std::string strExpected;
  } cases[] = {
      {"vomu_cef_save_logininfo", {}, "u"},
      {"vomu_cef_save_logininfo", {"a", "b"}, "u"},
      {"vomu_cef_save_logininfo", {"abc"}, "b:true"},
      {"vomu_cef_get_logininfo", {"x"}, "u"},
      {"vomu_cef_get_logininfo", {}, "s:abc"},
      {"vomu_cef_save_logininfo_ex", {"k"}, "u"},
      {"vomu_cef_save_logininfo_ex", {"k", "v", "w"}, "u"},
      {"vomu_cef_get_logininfo_ex", {}, "u"},
      {"vomu_cef_get_logininfo_ex", {"k", "v"}, "u"},
      {"vomu_cef_get_logininfo_ex", {""}, "u"},
      {"vomu_cef_get_logininfo_ex", {"never stored"}, "s:"},
      {"vomu_cef_usebrowser_openurl", {"1"}, "u"},
      {"vomu_cef_usebrowser_openurl", {"1", "ftp://x", "y"}, "u"},
      {"vomu_cef_usebrowser_openurl", {"1", "file:///etc/passwd"}, "s:1"},
      {"vomu_cef_ipaddr", {"extra", "args"}, "s:" + CUtility::GetLocalIP()},
      {"no_such_function", {"a"}, "u"},
      {"vomu_cef_getcookie", {"u"}, "u"},
      {"vomu_cef_ketrina_encryption", {"t"}, "u"},
      {"vomu_cef_ketrina_encryption", {"t", "k"}, "s:SM2参数group错误"},
      {"vomu_cef_maximize", {"ignored"}, "u"},
  };
  // The name is added to the failure text, but several cases share a name, so the expected value
  // is needed to tell which of them failed.
  for (const Case& c : cases) EXPECT_EQ(Call(handler, c.pszName, Texts(c.vecArgs)), c.strExpected) << c.pszName;
}

TEST_F(PageBridgeTest, IdentityAndAddressesAreTheUtilityAnswers) {
  CefV8HandlerEx handler(m_strFolder);
#if defined(__aarch64__)
  // The full text, architecture included, is pinned only where the architecture is known at
  // compile time.
  EXPECT_EQ(Call(handler, "vomu_get_corebrowser", {}), "s:VOMU-Harbrow-114.0.5735.200-linuxarm64");
#endif
  // The 35 characters compared end right after "linux", so this holds on every architecture, and
  // on arm64 it repeats part of the exact check.
  EXPECT_EQ(Call(handler, "vomu_get_corebrowser", {}).compare(0, 35, "s:VOMU-Harbrow-114.0.5735.200-linux"), 0);
  // These compare with what the utility returns on the same machine, since addresses differ from
  // host to host. They show that the answer is passed on unchanged, not that the address itself is
  // right.
  EXPECT_EQ(Call(handler, "vomu_cef_ipaddr", {}), "s:" + CUtility::GetLocalIP());
  EXPECT_EQ(Call(handler, "vomu_cef_macaddr", {}), "s:" + CUtility::GetLocalMacAddress());
  EXPECT_EQ(Call(handler, "vomu_cef_macaddr_ex", {}), "s:" + CUtility::GetAllMacAddresses());
}

// One handler is asked three times while the file changes beneath it, so the value has to be read
// at each call and not kept from the first. The 3 shows that the number is handed on as it stands
// and not reduced to on or off.
TEST_F(PageBridgeTest, NetStateDefaultsToOneElseTheFileValue) {
  CefV8HandlerEx handler(m_strFolder);
  EXPECT_EQ(Call(handler, "vomu_cef_netstate", {}), "s:1");
  testsupport::WriteAll(m_strFolder + "/config.ini", "[LAN]\nnetstate=0\n");
  EXPECT_EQ(Call(handler, "vomu_cef_netstate", {}), "s:0");
  testsupport::WriteAll(m_strFolder + "/config.ini", "[LAN]\nnetstate=3\n");
  EXPECT_EQ(Call(handler, "vomu_cef_netstate", {}), "s:3");
}

TEST_F(PageBridgeTest, PageStorageKeysSlotsAndALargeValue) {
  CefV8HandlerEx writer(m_strFolder);
  // 300 characters is the longest key accepted, and 301 is the first length refused. Both the save
  // and the later read are tried on each side of this limit.
  const std::string strKey300(300, 'k');
  const std::string strKey301(301, 'k');
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({strKey301, "v"})), "s:-1");
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({"", "v"})), "s:-1");
  // This takes the first of five slots. The three short keys and "big" take the others, so "sixth"
  // finds the record full and gets -2.
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({strKey300, "v300"})), "s:0");
  for (const char* pszKey : {"k2", "k3", "k4"})
    EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({pszKey, pszKey})), "s:0");
  // 15 * 1024 * 1024 is 15728640 bytes, the largest value accepted. The value of 15728641 bytes
  // tried further down is one byte over it.
  const std::string strBig(15 * 1024 * 1024, 'z');
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({"big", strBig})), "s:0");
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({"sixth", "x"})), "s:-2");
  // A key that already has a slot can be written again while the record is full, because no new
  // slot is needed.
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({"k2", "again"})), "s:0");
  // "k3" already has its slot, so the -1 can only come from the length of the value and not from a
  // full record.
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo_ex", Texts({"k3", std::string(15728641, 'o')})), "s:-1");

  // Another renderer's handler reads the same record.
  CefV8HandlerEx reader(m_strFolder);
  EXPECT_EQ(Call(reader, "vomu_cef_get_logininfo_ex", Texts({strKey300})), "s:v300");
  // A key over the limit is refused as an argument and gives undefined, unlike a valid key that is
  // not found, which gives an empty string.
  EXPECT_EQ(Call(reader, "vomu_cef_get_logininfo_ex", Texts({strKey301})), "u");
  EXPECT_EQ(Call(reader, "vomu_cef_get_logininfo_ex", Texts({"k2"})), "s:again");
  // A plain truth check is used here because EXPECT_EQ would print both values of 15 MB on a
  // failure.
  EXPECT_TRUE(Call(reader, "vomu_cef_get_logininfo_ex", Texts({"big"})) == "s:" + strBig);
  // The login text stays with its own handler.
  EXPECT_EQ(Call(writer, "vomu_cef_save_logininfo", Texts({"secret"})), "b:true");
  EXPECT_EQ(Call(writer, "vomu_cef_get_logininfo", {}), "s:secret");
  // The reader shares the folder with the writer and still gets an empty string, so this text does
  // not travel through the shared record as the keyed values do.
  EXPECT_EQ(Call(reader, "vomu_cef_get_logininfo", {}), "s:");
}

TEST_F(PageBridgeTest, FlowLogHoldsTheStartAndTheFunctionLines) {
  {
    // The inner scope destroys the handler before the log is read. The closing line that is looked
    // for below is written only by then.
    CefV8HandlerEx handler(m_strFolder);
    Call(handler, "vomu_cef_netstate", {});
    Call(handler, "vomu_cef_update", {});
    Call(handler, "vomu_cef_clearcookie", Texts({"a", "b"}));
  }
  const std::string strLog = FlowLogText(m_strFolder + "/log", "logV8");
  // An assertion that stops the test, since the searches below would say little about an empty
  // log.
  ASSERT_FALSE(strLog.empty());
  EXPECT_NE(strLog.find("xlog_init v8 " + std::to_string(getpid())), std::string::npos) << strLog;
  EXPECT_NE(strLog.find("web vomu_cef_netstate"), std::string::npos);
  EXPECT_NE(strLog.find("web vomu_cef_clearcookie"), std::string::npos);
  // This function was called above and must leave no line of its own, so not every call is logged.
  EXPECT_EQ(strLog.find("web vomu_cef_update"), std::string::npos);
  EXPECT_NE(strLog.find("xlog_close"), std::string::npos);
}

// The system tag decides which file and which keys count. For uos the answer is put together as
// name-edition(minor) from the [zh_CN] entries, so plain SystemName=UOS is passed over, and one
// absent part empties the whole answer. Kylin takes VERSION and not VERSION_ID, and deepin takes
// PRETTY_NAME even when VERSION is present. Quotes around a value in os-release are carried into
// the answer as they stand.
TEST_F(PageBridgeTest, OsVersionFromTheReleaseFiles) {
  const std::string strUos = m_strFolder + "/os-version";
  const std::string strRelease = m_strFolder + "/os-release";
  struct Case {
    const char* pszTag;
    const char* pszOsVersion;
    const char* pszOsRelease;
    const char* pszExpected;
  } cases[] = {
      {"uos-arm64", "[Version]\nSystemName=UOS\nSystemName[zh_CN]=统信\nEditionName[zh_CN]=专业版\nMinorVersion=1070\n",
       "", "{\"osver\":\"统信-专业版(1070)\"}"},
      {"uos-arm64", "SystemName[zh_CN]=统信\nMinorVersion=1070\n", "", ""},
      {"kylin-arm64", "", "NAME=\"Kylin\"\nVERSION_ID=\"V10\"\nVERSION=\"V10 (SP1)\"\n",
       "{\"osver\":\"\"V10 (SP1)\"\"}"},
      {"kylin-arm64", "", "NAME=\"Kylin\"\n", ""},
      {"deepin-arm64", "", "PRETTY_NAME=\"Deepin 20.9\"\nVERSION=\"20.9\"\n", "{\"osver\":\"\"Deepin 20.9\"\"}"},
      {"null", "SystemName[zh_CN]=a\nEditionName[zh_CN]=b\nMinorVersion=c\n", "VERSION=1\n", ""},
  };
  for (const Case& c : cases) {
    // Both files are written again for each case, even with empty text, so that values from the
    // case before cannot leak into this one.
    testsupport::WriteAll(strUos, c.pszOsVersion);
    testsupport::WriteAll(strRelease, c.pszOsRelease);
    EXPECT_EQ(OsVersionJson(c.pszTag, strUos.c_str(), strRelease.c_str()), c.pszExpected) << c.pszTag;
  }
  // A release file that does not exist gives the same empty answer as one without the wanted key.
  EXPECT_EQ(OsVersionJson("deepin-arm64", strUos.c_str(), (m_strFolder + "/none").c_str()), "");
}

// The handler's own path: the system tag from /etc/issue, the release
// files from /etc, here a fixture folder mounted over /etc in a child's
// private mount namespace.
TEST_F(PageBridgeTest, OsVersionThroughTheHandlerWithFixturesOverEtc) {
  struct Case {
    const char* pszIssue;
    const char* pszOsVersion;  // null: no such file
    const char* pszOsRelease;
    const char* pszExpected;
  } cases[] = {
      {"UnionTech OS Desktop 20\n",
       "[Version]\nSystemName[zh_CN]=统信桌面操作系统\nEditionName[zh_CN]=专业版\nMinorVersion=1070\n", "",
       "{\"osver\":\"统信桌面操作系统-专业版(1070)\"}"},
      {"Kylin V10 SP1\n", nullptr, "NAME=\"Kylin\"\nVERSION=\"银河麒麟桌面操作系统V10 (SP1)\"\n",
       "{\"osver\":\"\"银河麒麟桌面操作系统V10 (SP1)\"\"}"},
      {"Deepin 20.9\n", nullptr, "PRETTY_NAME=\"Deepin 20.9\"\n", "{\"osver\":\"\"Deepin 20.9\"\"}"},
      {"Debian GNU/Linux 12\n", nullptr, "PRETTY_NAME=\"Debian\"\nVERSION=\"12\"\n", ""},
      {"UnionTech OS Desktop 20\n", "SystemName[zh_CN]=统信\n", "", ""},
      {"Kylin V10\n", nullptr, "NAME=\"Kylin\"\n", ""},
  };
  int nCase = 0;
  for (const Case& c : cases) {
    // Each case gets a folder of its own, etc0, etc1 and so on. With a shared one, the os-version
    // file of the first case would still be there for the cases that want none.
    const std::string strEtc = m_strFolder + "/etc" + std::to_string(nCase++);
    mkdir(strEtc.c_str(), 0755);
    testsupport::WriteAll(strEtc + "/issue", c.pszIssue);
    testsupport::WriteAll(strEtc + "/os-release", c.pszOsRelease);
    if (c.pszOsVersion != nullptr) testsupport::WriteAll(strEtc + "/os-version", c.pszOsVersion);
    const std::string strFolder = m_strFolder;
    // The child's variables are not seen by this process, so the answer comes back through a file.
    // It lies beside the fixture folder, not inside it, and keeps its path after the mount over
    // /etc.
    const std::string strAnswerFile = strEtc + ".answer";
    EXPECT_EQ(testsupport::RunInChild([&] {
                // The order matters: first an own mount namespace, then all mounts made private,
                // then the bind mount. Without the middle step the new mount could spread back and
                // cover /etc for the whole machine. These calls need mount privileges, and status
                // 2 tells their failure apart from a wrong answer.
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(strEtc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
                  return 2;
                // The handler is built after the mount, so whatever it reads from /etc, even while
                // being constructed, comes from the fixture.
                CefV8HandlerEx handler(strFolder);
                CefV8ReturnValue retval;
                handler.Execute("vomu_cef_get_osver", 1, Texts({"ignored"}), retval);
                testsupport::WriteAll(strAnswerFile, retval.strText);
                // An unknown system or an incomplete file must still answer with a string, though
                // an empty one. Undefined ends the child with 1 and fails the case.
                return retval.eKind == CefV8ReturnValue::kString ? 0 : 1;
              }),
              0)
        << c.pszIssue;
    EXPECT_EQ(testsupport::ReadAll(strAnswerFile), c.pszExpected) << c.pszIssue;
  }
}

TEST_F(PageBridgeTest, ScopeOfThePageObject) {
  const std::string strProgram = m_strFolder + "/program";
  const std::string strBankPages = m_strFolder + "/bankpages";
  const std::string strOther = m_strFolder + "/other";
  // The program folder comes before its web folder in the list because mkdir creates one level at
  // a time.
  for (const std::string& strDir : {strProgram, strProgram + "/web", strBankPages, strOther})
    mkdir(strDir.c_str(), 0755);
  // evil.html really exists, so its refusal comes from the scope and not from a file that could
  // not be found. The name with a blank is there for the %20 case.
  for (const std::string& strFile : {strProgram + "/web/index.html", strBankPages + "/login.html",
                                     strOther + "/evil.html", strProgram + "/web/a b.html"})
    testsupport::WriteAll(strFile, "<html></html>");
  // The link lies inside the allowed folder and leads out of it, so a comparison of path text
  // alone would let link/evil.html through.
  ASSERT_EQ(symlink(strOther.c_str(), (strProgram + "/link").c_str()), 0);

  CBank bank;
  CSite url1, url2, url3, site1, site2;
  // The host is written in mixed case and without a port. The cases below expect it to match in
  // lower case, on https with port 443 given or left out, and on no other scheme or port.
  url1.m_strSiteURL = "https://Ebank.Example.cn/index.html";
  url2.m_strSiteURL = "http://127.0.0.1:8080/start";
  url3.m_strSiteURL = "file://" + strBankPages + "/login.html";
  site1.m_strDomain = "gw.example.cn";
  // An empty port stands for the default one: http and https are both allowed without a port,
  // while 444 is refused.
  site1.m_strPort = "";
  site2.m_strDomain = "api.example.cn";
  site2.m_strPort = "8443";
  bank.m_vectorUrls = {url1, url2, url3};
  bank.m_vectorSites = {site1, site2};

  PageScope built;
  built.AddFolder(strProgram);
  built.AddBank(bank);
  built.AddUrl("https://start.example.cn:9000/x");
  // The cases run against a scope that went through text and back, so they fail if Serialize or
  // Parse loses a folder, an address or a port.
  const PageScope scope = PageScope::Parse(built.Serialize());

  struct Case {
    std::string strUrl;
    bool bAllowed;
  } cases[] = {
      {"file://" + strProgram + "/web/index.html", true},
      {"file://" + strProgram + "/web/a%20b.html", true},
      {"file://" + strBankPages + "/login.html?x=1#y", true},
      {"file://" + strOther + "/evil.html", false},
      {"file://" + strProgram + "/web/../../other/evil.html", false},
      {"file://" + strProgram + "/link/evil.html", false},
      {"file://" + strProgram + "/web/missing.html", false},
      {"file://" + strProgram + "%2F..%2F..%2Fother/evil.html", false},
      {"file://otherhost" + strProgram + "/web/index.html", false},
      {"https://ebank.example.cn/other/page", true},
      {"https://ebank.example.cn:443/", true},
      {"http://ebank.example.cn/", false},
      {"https://ebank.example.cn:8443/", false},
      {"http://127.0.0.1:8080/any", true},
      {"http://127.0.0.1:8081/any", false},
      {"http://127.0.0.2:8080/any", false},
      {"https://gw.example.cn/", true},
      {"http://gw.example.cn/", true},
      {"https://gw.example.cn:444/", false},
      {"https://api.example.cn:8443/", true},
      {"https://api.example.cn/", false},
      {"https://start.example.cn:9000/other", true},
      {"https://evil.example.cn@ebank.example.cn/", true},
      {"https://ebank.example.cn@evil.example.cn/", false},
      {"https://ebank.example.cn.evil.cn/", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.Allows(c.strUrl), c.bAllowed) << c.strUrl;

  const std::vector<std::string> vecCors = scope.CorsAllowlist();
  for (const char* pszPattern : {"https://ebank.example.cn/*", "http://127.0.0.1/*", "https://gw.example.cn/*"})
    EXPECT_NE(std::find(vecCors.begin(), vecCors.end(), pszPattern), vecCors.end()) << pszPattern;
}

TEST_F(PageBridgeTest, SetupVersionThroughTheFirstDpkgOnPath) {
  const std::string strBin = m_strFolder + "/bin";
  mkdir(strBin.c_str(), 0755);
  // The script answers only to exactly "-s harbrowMRV" and fails otherwise, which also checks the
  // arguments. Its Version line ends in a blank that must be trimmed, and Config-Version must not
  // be mistaken for Version.
  testsupport::WriteAll(strBin + "/dpkg",
                        "#!/bin/sh\n[ \"$1 $2\" = \"-s harbrowMRV\" ] || exit 1\n"
                        "printf 'Package: harbrowMRV\\nVersion: 1.0.3.7 \\nConfig-Version: 0.1\\n'\n");
  // Without the execute bit the search along PATH would pass over the script and could reach the
  // system's dpkg.
  chmod((strBin + "/dpkg").c_str(), 0755);
  const std::string strPath = strBin + ":" + getenv("PATH");
  testsupport::ScopedEnv path("PATH", strPath.c_str());
  CefV8HandlerEx handler(m_strFolder);
  EXPECT_EQ(Call(handler, "vomu_cef_setupver", {}), "s:1.0.3.7");
  testsupport::WriteAll(strBin + "/dpkg", "#!/bin/sh\nexit 1\n");
  // The same handler gives an empty string once dpkg fails, so the earlier version is not
  // remembered.
  EXPECT_EQ(Call(handler, "vomu_cef_setupver", {}), "s:");
}

TEST_F(PageBridgeTest, OpenUrlStartsTheOpenerOnlyForWebUrls) {
  const std::string strBin = m_strFolder + "/bin";
  const std::string strRecord = m_strFolder + "/opened";
  mkdir(strBin.c_str(), 0755);
  testsupport::WriteAll(strBin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + strRecord + "'\n");
  chmod((strBin + "/xdg-open").c_str(), 0755);
  const std::string strPath = strBin + ":" + getenv("PATH");
  testsupport::ScopedEnv path("PATH", strPath.c_str());
  CefV8HandlerEx handler(m_strFolder);
  // Besides foreign schemes this tries "-h", which an opener could take for an option, and an
  // empty address.
  for (const char* pszUrl : {"file:///etc/passwd", "-h", "", "javascript:alert(1)"})
    EXPECT_EQ(Call(handler, "vomu_cef_usebrowser_openurl", Texts({"1", pszUrl})), "s:1") << pszUrl;
  // The address holds a blank and must arrive as one argument, unsplit and unescaped. The first
  // parameter is 123 here, and the answer is still "1".
  EXPECT_EQ(Call(handler, "vomu_cef_usebrowser_openurl", Texts({"123", "https://bank.example.cn/a b"})), "s:1");
  // The child is collected through the main context; none is left over.
  for (int i = 0; i < 400 && testsupport::ReadAll(strRecord).empty(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Another half second of turns lets the main context collect the child after it has written its
  // line, and gives an opener wrongly started for a refused address time to show up.
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A single line proves both things: the web address was opened once, and the four refused ones
  // started nothing.
  EXPECT_EQ(testsupport::ReadAll(strRecord), "1|https://bank.example.cn/a b\n");
  // With WNOHANG a child still running would give 0 and an uncollected one its pid. Only -1 with
  // ECHILD means that no child is left at all.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Of the 21 calls only 18 send a signal. The usertype call with two arguments, the reload for page
// 0 and the reload_ex without an address are dropped, and the page still gets undefined for them.
TEST_F(PageBridgeTest, SignalsCarryTheirMemberAndTwoStrings) {
  CefV8HandlerEx handler(m_strFolder);
  // The monitor has to be running before the first call, since a signal sent earlier would be
  // absent from its list.
  BusMonitor monitor(m_strFolder + "/monitor.txt");
  struct Case {
    const char* pszName;
    CefV8ValueList args;
    // The number handed to Execute as the calling page. The reload signals carry it as their first
    // string, and 0 stands for no page, so nothing is sent.
    uint64_t nPage;
  } cases[] = {
      {"vomu_cef_maximize", {}, 7},
      {"vomu_cef_minimize", {}, 7},
      {"vomu_cef_close", {}, 7},
      {"vomu_cef_restore", {}, 7},
      {"vomu_cef_login", {}, 7},
      {"vomu_cef_usertype", Texts({"12"}), 7},
      {"vomu_cef_usertype", Texts({" 1x"}), 7},
      {"vomu_cef_usertype", {CefV8Argument::Other()}, 7},
      {"vomu_cef_usertype", Texts({"x"}), 7},
      {"vomu_cef_usertype", Texts({"1", "2"}), 7},
      {"vomu_cef_reload", {}, 7},
      {"vomu_cef_reload", {}, 0},
      {"vomu_cef_reload_ex", Texts({std::string(3000, 'u')}), 9},
      {"vomu_cef_reload_ex", {}, 9},
      {"vomu_cef_gologin", {}, 7},
      {"vomu_cef_relogin", {}, 7},
      {"vomu_cef_loadend", {}, 7},
      {"vomu_cef_clearcache", {}, 7},
      {"vomu_cef_caption", Texts({"0"}), 7},
      {"vomu_cef_sysdiagstart", {}, 7},
      {"vomu_cef_update", {}, 7},
  };
  for (const Case& c : cases) {
    // A new result for each call, so that a kind left over from the case before cannot pass the
    // check.
    CefV8ReturnValue retval;
    handler.Execute(c.pszName, c.nPage, c.args, retval);
    EXPECT_EQ(retval.eKind, CefV8ReturnValue::kUndefined) << c.pszName;
  }
  const std::vector<std::string> vecExpected = {
      "vomu_cef_maximize||",     "vomu_cef_minimize||",   "vomu_cef_close||",       "vomu_cef_restore||",
      "vomu_cef_login||",        "vomu_cef_usertype|12|", "vomu_cef_usertype|1|",   "vomu_cef_usertype|0|",
      "vomu_cef_usertype|0|",    "vomu_cef_reload|7|0",   "vomu_cef_reload_ex|9|",  "vomu_cef_gologin||",
      "vomu_cef_relogin||",      "vomu_cef_loadend||",    "vomu_cef_clearcache|0|", "vomu_cef_caption|0|",
      "vomu_cef_sysdiagstart||", "vomu_cef_update||"};
  // The whole list is compared, so a signal too many, a missing one or a changed order fails as
  // well as a wrong string. An argument that is no text, or holds no digits, is sent as 0.
  EXPECT_EQ(monitor.Stop(), vecExpected);

  // The reload's URL went into the browser-error record first, cut at 2048 bytes.
  CShareMemory records;
  // The record is found through the same folder that was given to the handler; another path would
  // lead to another record.
  records.SetKeyPath(m_strFolder);
  ASSERT_TRUE(records.InitShareMemoryBrowserErrorShareMemory());
  BROWSER_ERROR_MEMORY browsererror;
  records.GetShareMemoryBrowserError(browsererror);
  // The 9 is the page number of the reload_ex call. Its signal carries only that number, so a
  // receiver has to fetch the address from this record.
  EXPECT_EQ(browsererror.nbrowserid, 9);
  EXPECT_EQ(browsererror.nerrorcode, 0);
  // The address sent had 3000 characters, so this shows the cut and also that the text is ended
  // properly at full length.
  EXPECT_EQ(std::string(browsererror.wszurl), std::string(2048, 'u'));
}

// A receiver on its own connection that answers the client's signal member
// "answer_me" with the reply the test chose.
class Replier {
 public:
  // The blocking sender is expected to turn these into 0 with the text, -3 for a reply of another
  // type, and -2 for an error reply.
  enum Kind { kString, kInteger, kError };
  explicit Replier(Kind eKind)
      : m_listener([eKind](DBusConnection* pConnection, DBusMessage* pMessage) {
          // Other traffic that reaches the listener is left unanswered, so only the member under
          // test gets a reply.
          if (!dbus_message_is_signal(pMessage, CLIENT_DBUS_INTERFACE, "answer_me")) return;
          if (eKind == kString) {
            SignalListener::ReplyText(pConnection, pMessage, "reply text");
            return;
          }
          DBusMessage* pReply = nullptr;
          if (eKind == kError) {
            pReply = dbus_message_new_error(pMessage, "com.example.Failed", "refused");
          } else {
            pReply = dbus_message_new_method_return(pMessage);
            dbus_int32_t nValue = 5;
            dbus_message_append_args(pReply, DBUS_TYPE_INT32, &nValue, DBUS_TYPE_INVALID);
          }
          // Sending only queues the message, and the flush writes it out. Without it the waiting
          // sender could run into its time limit.
          dbus_connection_send(pConnection, pReply, nullptr);
          dbus_connection_flush(pConnection);
          // The connection holds its own reference while the message is queued, so the one from
          // creating it is given back here.
          dbus_message_unref(pReply);
        }) {}

 private:
  SignalListener m_listener;
};

// The caller's reply text may change only on success. It starts as "unchanged" and is checked
// after each failure, before the one good reply replaces it.
TEST_F(PageBridgeTest, BlockingSenderResults) {
  CefV8HandlerEx handler(m_strFolder);
  std::string strReply = "unchanged";
  const auto tStart = std::chrono::steady_clock::now();
  // Nobody listens yet, so the call runs out its 300 ms and gives -2, the same code as for an
  // error reply. The time check below tells waiting from failing at once, and its 250 ms leave
  // room for timer inaccuracy.
  EXPECT_EQ(handler.send_message_to_dbus_block("answer_me", 300, strReply, "t", ""), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(250));
  EXPECT_EQ(strReply, "unchanged");
  {
    // Each replier lives only in its own block, so no two of them answer the same call.
    Replier replier(Replier::kInteger);
    EXPECT_EQ(handler.send_message_to_dbus_block("answer_me", 5000, strReply, "t", ""), -3);
    EXPECT_EQ(strReply, "unchanged");
  }
  {
    Replier replier(Replier::kError);
    EXPECT_EQ(handler.send_message_to_dbus_block("answer_me", 5000, strReply, "t", ""), -2);
    EXPECT_EQ(strReply, "unchanged");
  }
  {
    Replier replier(Replier::kString);
    EXPECT_EQ(handler.send_message_to_dbus_block("answer_me", 5000, strReply, "t", ""), 0);
    EXPECT_EQ(strReply, "reply text");
  }
}

// The browser process handed over is gone before the call (its pid now
// holds another process: this one, with another start time): -4 at once,
// before any answer. Gone during the wait: -4 within a check's step.
TEST_F(PageBridgeTest, BlockingSenderEndsOnceTheBrowserProcessIsGone) {
  CefV8HandlerEx handler(m_strFolder);
  const ProcessIdentity self = ThisProcessIdentity();
  // The same pid with a start time one tick later: the pid is alive, yet the identity does not
  // match. A check that looked only at the pid would take the browser for running.
  const ProcessIdentity reused{self.nPid, self.nStartTicks + 1};
  std::string strReply = "unchanged";
  {
    Replier replier(Replier::kString);
    RecordBrowserProcess(reused);
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(handler.send_message_to_dbus_block("answer_me", 5000, strReply, "t", ""), -4);
    // A willing replier is present and the limit is 5 seconds, so a result within one check step
    // means that the identity was tested before waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(kBrowserCheckMs));
    EXPECT_EQ(strReply, "unchanged");
  }
  // The record now names this living process, so the next call passes the first check and really
  // starts to wait. No replier is present, so only the change made by the thread can end the wait
  // early.
  RecordBrowserProcess(self);
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RecordBrowserProcess(reused);
  });
  const auto tStart = std::chrono::steady_clock::now();
  EXPECT_EQ(handler.send_message_to_dbus_block("answer_me", 5000, strReply, "t", ""), -4);
  const auto tTaken = std::chrono::steady_clock::now() - tStart;
  // The thread is joined before any check, so it is finished whatever the checks find.
  ending.join();
  EXPECT_GE(tTaken, std::chrono::milliseconds(500));
  // The change may fall just after a check and is then seen one step later. The second step is
  // slack for scheduling.
  EXPECT_LT(tTaken, std::chrono::milliseconds(500 + 2 * kBrowserCheckMs));
  EXPECT_EQ(strReply, "unchanged");
  // The record outlives this test, so it is set back to an empty identity; otherwise later
  // blocking calls in this process would also end with -4.
  RecordBrowserProcess(ProcessIdentity());
}

// Without a session bus neither sender sends and the blocking one answers
// -1. The shared connection is kept per process, so this runs in a fresh
// copy of the test program whose bus address leads nowhere.
TEST_F(PageBridgeTest, SendersWithoutASessionBus) {
  // The branch taken in the child, marked by an environment variable. It has to return before the
  // code below, or the child would start a further copy of itself.
  if (getenv("PAGEBRIDGE_NO_BUS_CHILD") != nullptr) {
    CefV8HandlerEx lone(m_strFolder);
    CefV8ReturnValue retval;
    // Without a bus this must simply come back; there is no result to check, only that the call
    // neither hangs nor crashes.
    lone.Execute("vomu_cef_maximize", 1, {}, retval);
    std::string strAnswer = "same";
    EXPECT_EQ(lone.send_message_to_dbus_block("answer_me", 1000, strAnswer, "", ""), -1);
    EXPECT_EQ(strAnswer, "same");
    return;
  }
  char szSelf[4096] = {0};
  // readlink adds no terminating zero. The buffer is cleared beforehand and one byte is held back,
  // so the path is always terminated.
  ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
  testsupport::ScopedEnv child("PAGEBRIDGE_NO_BUS_CHILD", "1");
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  std::string strOutput;
  EXPECT_EQ(
      testsupport::RunProgram({szSelf, "--gtest_filter=PageBridgeTest.SendersWithoutASessionBus"}, "", &strOutput, 60),
      0)
      << strOutput;
  // The message proves that the child really tried to connect and failed; the exit status alone
  // would not show that.
  EXPECT_NE(strOutput.find("Failed to connect to the D-Bus session bus: "), std::string::npos);
}

}  // namespace
