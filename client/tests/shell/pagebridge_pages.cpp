// The page object in real WebKit pages under Xvfb, with the web-process
// extension, a private session bus and local web servers: a bank origin, a
// second port on the same host and an outside host (127.0.0.2).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "BankList.h"
#include "BrowserEngine.h"
#include "BrowserPageScope.h"
#include "BusMonitor.h"
#include "FlowLogText.h"
#include "ReceiverDouble.h"
#include "PageScript.h"
#include "SimpleApp.h"
#include "SimpleHandler.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "Utility.h"
#include "Wait.h"
#include "XSession.h"

using testdesktop::XSession;

namespace {

// A file server of the test rig on one loopback address, serving the
// test's pages under /files/ without CORS headers.
std::unique_ptr<tuvktest::TestHttpServer> FileServer(const std::string& strAddress, const std::string& strRoot) {
  // No port is chosen here, so servers made for the same address differ by port alone, which is
  // enough to make them separate origins.
  tuvktest::TestHttpServer::Options options;
  options.root = strRoot;
  options.bindAddress = strAddress;
  return std::make_unique<tuvktest::TestHttpServer>(options);
}

// Runs inside an iframe and reports two probes: whether the frame has its own zelq, and whether it
// can see the parent's. Reading a property of a cross-origin parent throws, so the catch turns
// that into 'blocked'; the initial 'n' is overwritten on either path. postMessage is used because
// it still works across origins.
const char* const kFramePage =
    "<!DOCTYPE html><html><body><script>"
    "var r={own:typeof zelq,parent:'n'};"
    "try{r.parent=typeof parent.zelq;}catch(e){r.parent='blocked';}"
    "parent.postMessage(JSON.stringify(r),'*');</script></body></html>";

// The display, servers, folders and browser engine are set up once and shared by the whole suite,
// while the handler and windows are new for each test. Changes to the page scope, files and login
// state outlast the test that makes them.
class PagesTest : public ::testing::Test {
 protected:
  // The order matters: GTK needs the X display, web processes inherit the PATH in force when they
  // start, and the bank's URL is known only once its server is up.
  static void SetUpTestSuite() {
    s_pX = new XSession(false);
    ASSERT_TRUE(s_pX->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    s_pRoot = new testsupport::ScratchDir("harbrow-pages");
    const std::string strRoot = s_pRoot->path();
    s_strProgram = strRoot + "/program";
    s_strOther = strRoot + "/other";
    s_strServed = strRoot + "/served";
    for (const std::string& strDir : {s_strProgram, s_strProgram + "/web", s_strOther, s_strServed})
      mkdir(strDir.c_str(), 0755);
    symlink(HARBROW_BIN_DIR "/webext", (s_strProgram + "/webext").c_str());
    // This path lies textually inside the program folder but resolves outside it; ScopeOfFilePages
    // uses it to show that a prefix comparison alone would not be enough.
    symlink(s_strOther.c_str(), (s_strProgram + "/link").c_str());
    const std::string strPlain = "<!DOCTYPE html><html><body>page</body></html>";
    for (const std::string& strFile : {s_strProgram + "/web/bank.html", s_strOther + "/evil.html",
                                       s_strServed + "/bank.html", s_strServed + "/start.html"})
      testsupport::WriteAll(strFile, strPlain);
    testsupport::WriteAll(s_strServed + "/frame.html", kFramePage);
    testsupport::WriteAll(s_strServed + "/data.txt", "bank data");

    // The statics own these servers from here on as raw pointers, and TearDownTestSuite deletes
    // them.
    s_pBankServer = FileServer("127.0.0.1", s_strServed).release();
    s_pSecondPort = FileServer("127.0.0.1", s_strServed).release();
    s_pOutside = FileServer("127.0.0.2", s_strServed).release();
    ASSERT_TRUE(s_pBankServer->ok() && s_pSecondPort->ok() && s_pOutside->ok());

    // A stand-in desktop opener first on the PATH of every web process.
    mkdir((strRoot + "/bin").c_str(), 0755);
    s_strOpened = strRoot + "/opened";
    testsupport::WriteAll(strRoot + "/bin/xdg-open",
                          "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + s_strOpened + "'\n");
    chmod((strRoot + "/bin/xdg-open").c_str(), 0755);
    // Answers just the query "-s harbrowMRV" and fails for other arguments. The version printed
    // here is the last field that RendererAnswersMatchTheUtilities expects.
    testsupport::WriteAll(strRoot + "/bin/dpkg",
                          "#!/bin/sh\n[ \"$1 $2\" = \"-s harbrowMRV\" ] || exit 1\n"
                          "printf 'Package: harbrowMRV\\nVersion: 1.0.3.7\\n'\n");
    chmod((strRoot + "/bin/dpkg").c_str(), 0755);
    setenv("PATH", (strRoot + "/bin:" + getenv("PATH")).c_str(), 1);

    BrowserEngineSettings settings;
    settings.strProgramFolder = s_strProgram;
    settings.strCachePath = strRoot + "/cache";
    settings.strUserAgent = DefaultUserAgent();
    // Static because the engine is given its address and goes on running after this function
    // returns.
    static SimpleApp app;
    ASSERT_TRUE(BrowserEngineInitialize(settings, &app));
    CBank bank;
    CSite site;
    // The site names one page, yet the tests also expect access with a query string added and for
    // /files/data.txt: it is the origin that counts, not the exact URL.
    site.m_strSiteURL = s_pBankServer->Url("/files/bank.html");
    bank.m_vectorUrls.push_back(site);
    PageScopeAddBank(bank);
  }
  static void TearDownTestSuite() {
    // The engine stops first, while the servers, folders and display it has been using still
    // exist; the rest goes in reverse order of creation.
    BrowserEngineShutdown();
    delete s_pOutside;
    delete s_pSecondPort;
    delete s_pBankServer;
    delete s_pRoot;
    delete s_pX;
  }

  // Each test keeps its views in a handler of its own.
  void SetUp() override { m_pHandler = std::make_unique<SimpleHandler>(true); }
  void TearDown() override {
    // The handler goes before the windows, so the widgets holding its views still exist while it
    // is destroyed.
    m_pHandler.reset();
    for (GtkWidget* pWindow : m_vecWindows) gtk_widget_destroy(pWindow);
  }

  // A new view (its own web process) that has finished loading strUrl.
  WebKitWebView* Open(const std::string& strUrl) {
    GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(pWindow), pBox);
    gtk_widget_show_all(pWindow);
    // The window stays open until TearDown, so a test can keep several pages alive and compare
    // them.
    m_vecWindows.push_back(pWindow);
    WebKitWebView* pView = m_pHandler->CreateBrowser(pBox, strUrl);
    bool bLoaded = false;
    gulong nHandler =
        g_signal_connect(pView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                           // The lambda captures nothing, since a GLib callback must be a plain
                           // function pointer; the flag travels as the user data.
                           if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                         }),
                         &bLoaded);
    // A load that times out is recorded as a failure but the view is still returned, because
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(testdesktop::SpinMainContext([&] { return bLoaded; }, 30)) << strUrl;
    // The callback holds the address of the local bLoaded. Left connected, a later load in the
    // same view, as in ActivateBringsANewStartOrigin, would write to a dead stack variable.
    g_signal_handler_disconnect(pView, nHandler);
    return pView;
  }

  static std::string Run(WebKitWebView* pView, const std::string& strBody) { return RunPageScript(pView, strBody); }

  // typeof gives "undefined" for a name that does not exist, where a plain reference would throw.
  static std::string TypeOfZelq(WebKitWebView* pView) { return Run(pView, "return typeof zelq;"); }

  std::unique_ptr<SimpleHandler> m_pHandler;
  std::vector<GtkWidget*> m_vecWindows;
  static XSession* s_pX;
  static testsupport::ScratchDir* s_pRoot;
  static std::string s_strProgram, s_strOther, s_strServed, s_strOpened;
  static tuvktest::TestHttpServer *s_pBankServer, *s_pSecondPort, *s_pOutside;
};

// Null until SetUpTestSuite fills them, so if it stops early the deletes in TearDownTestSuite do
// nothing for the objects never made.
XSession* PagesTest::s_pX = nullptr;
testsupport::ScratchDir* PagesTest::s_pRoot = nullptr;
std::string PagesTest::s_strProgram, PagesTest::s_strOther, PagesTest::s_strServed, PagesTest::s_strOpened;
tuvktest::TestHttpServer *PagesTest::s_pBankServer = nullptr, *PagesTest::s_pSecondPort = nullptr,
                         *PagesTest::s_pOutside = nullptr;

TEST_F(PagesTest, BankPageRunsATableOfCalls) {
  // Listening starts before the page opens, so that no signal of the script is missed.
  BusMonitor monitor(s_pRoot->path() + "/monitor.txt");
  WebKitWebView* pView = Open(s_pBankServer->Url("/files/bank.html"));
  // The calls build on one another: the first save ignores its extra argument, the save without
  // arguments empties the text, and the third puts "login text" back for the checks further down.
  const std::string strResults = Run(pView,
                                     "var z=zelq;var big='y'.repeat(15*1024*1024);"
                                     "var r=["
                                     "z.vomu_cef_get_logininfo(),"
                                     "z.vomu_cef_save_logininfo('login text','extra'),"
                                     "z.vomu_cef_get_logininfo('dropped'),"
                                     "z.vomu_cef_save_logininfo(),"
                                     "z.vomu_cef_get_logininfo(),"
                                     "z.vomu_cef_save_logininfo('login text'),"
                                     "z.vomu_cef_save_logininfo_ex('only'),"
                                     "z.vomu_cef_get_logininfo_ex('only'),"
                                     "z.vomu_cef_save_logininfo_ex(12,'v'),"
                                     "z.vomu_cef_get_logininfo_ex(),"
                                     "z.vomu_cef_save_logininfo_ex('big',big),"
                                     "z.vomu_cef_netstate(),"
                                     "z.no_such_function===undefined,"
                                     "z.vomu_cef_usertype('12'),z.vomu_cef_usertype(' 1x'),z.vomu_cef_usertype(12),"
                                     "z.vomu_cef_usertype('x'),z.vomu_cef_reload(),"
                                     "z.vomu_cef_usebrowser_openurl('1','')"
                                     "];return JSON.stringify(r);");
  // JSON.stringify writes undefined as null inside an array, so the nulls stand for calls that
  // gave the page no value. The "-1" belongs to the save whose key is a number, not a string.
  EXPECT_EQ(strResults,
            "[\"\",true,\"login text\",true,\"\",true,\"0\",\"\",\"-1\",null,\"0\",\"1\",true,"
            "null,null,null,null,null,\"1\"]");

  // Another page in another web process reads the page storage but not the
  // login text.
  WebKitWebView* pOther = Open(s_pBankServer->Url("/files/bank.html?second"));
  EXPECT_EQ(Run(pOther, "return zelq.vomu_cef_get_logininfo();"), "");
  // Just the length is returned, which avoids carrying 15 MiB back through the script result; 15 *
  // 1024 * 1024 is 15728640 characters.
  EXPECT_EQ(Run(pOther, "return String(zelq.vomu_cef_get_logininfo_ex('big').length);"),
            std::to_string(15 * 1024 * 1024));
  EXPECT_EQ(Run(pView, "return zelq.vomu_cef_get_logininfo();"), "login text");

  const std::vector<std::string> vecSignals = monitor.Stop();
  const std::string strPageId = std::to_string(webkit_web_view_get_page_id(pView));
  // The user type is read like a leading integer: '12' gives 12 and ' 1x' gives 1, while the
  // number 12 and the text 'x' both give 0. The other calls of the table must add no signal, as
  // the whole list is compared.
  const std::vector<std::string> vecExpected = {"vomu_cef_usertype|12|", "vomu_cef_usertype|1|", "vomu_cef_usertype|0|",
                                                "vomu_cef_usertype|0|", "vomu_cef_reload|" + strPageId + "|0"};
  EXPECT_EQ(vecSignals, vecExpected);

  // The renderers found the program folder in their start data: their flow
  // log "logV8" is there, with the construction and the function lines.
  const std::string strLog = FlowLogText(s_strProgram + "/log", "logV8");
  EXPECT_NE(strLog.find("xlog_init v8 "), std::string::npos);
  EXPECT_NE(strLog.find("web vomu_cef_netstate"), std::string::npos);
  EXPECT_NE(strLog.find("web vomu_cef_usertype"), std::string::npos);
}

// Processes named xdg-open on the machine: once the stand-in has ended, one
// that is still there is a child nobody collected.
int OpenerProcesses() {
  int nCount = 0;
  GDir* pDir = g_dir_open("/proc", 0, nullptr);
  // A folder that could not be opened yields null at once, so the loop is skipped and the count
  // stays 0.
  while (const char* pszName = pDir != nullptr ? g_dir_read_name(pDir) : nullptr) {
    // Entries of /proc that begin with a digit are processes; the rest are system files.
    if (pszName[0] < '0' || pszName[0] > '9') continue;
    // A zombie keeps its comm entry until its parent collects it, which is what makes it
    // countable. For a script the kernel stores the script's own name, not the shell's, and the
    // file ends in a newline.
    std::string strComm = testsupport::ReadAll(std::string("/proc/") + pszName + "/comm");
    if (strComm == "xdg-open\n") ++nCount;
  }
  if (pDir != nullptr) g_dir_close(pDir);
  return nCount;
}

TEST_F(PagesTest, OpenerRunsOnceForAWebUrlAndLeavesNoZombie) {
  WebKitWebView* pView = Open(s_pBankServer->Url("/files/bank.html"));
  EXPECT_EQ(Run(pView,
                "var z=zelq;return JSON.stringify(["
                "z.vomu_cef_usebrowser_openurl('1','file:///etc/passwd'),"
                "z.vomu_cef_usebrowser_openurl('1','-h'),"
                "z.vomu_cef_usebrowser_openurl('1',''),"
                "z.vomu_cef_usebrowser_openurl('2','https://bank.example.cn/a?b=1'),"
                "z.vomu_cef_usebrowser_openurl('1')]);"),  // url undefined: the empty text
            "[\"1\",\"1\",\"1\",\"1\",\"1\"]");
  // The opener runs apart from the page's call, so its output is waited for. This must come before
  // the process count, which would also be 0 if the opener had not started yet.
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return !testsupport::ReadAll(s_strOpened).empty(); }, 20));
  // The web process collects the child on its main loop.
  EXPECT_TRUE(testdesktop::SpinMainContext([] { return OpenerProcesses() == 0; }, 10));
  // Exactly one line: the file URL, the option-like "-h" and the empty texts never reached the
  // opener.
  EXPECT_EQ(testsupport::ReadAll(s_strOpened), "1|https://bank.example.cn/a?b=1\n");
}

TEST_F(PagesTest, RendererAnswersMatchTheUtilities) {
  WebKitWebView* pView = Open(s_pBankServer->Url("/files/bank.html"));
  // The utilities run here in the test process and the page's calls in the web process; both look
  // at the same machine, so their texts must agree.
  EXPECT_EQ(Run(pView,
                "var z=zelq;return [z.vomu_cef_ipaddr(),z.vomu_cef_macaddr(),"
                "z.vomu_cef_macaddr_ex(),z.vomu_cef_setupver()].join('|');"),
            CUtility::GetLocalIP() + "|" + CUtility::GetLocalMacAddress() + "|" + CUtility::GetAllMacAddresses() +
                "|1.0.3.7");
  // Index 0 means that the answer begins with this text; whatever follows it is left open.
  EXPECT_EQ(Run(pView, "return zelq.vomu_get_corebrowser().indexOf('VOMU-Harbrow-114.0.5735.200-linux');"), "0");

  // The system's release files: fixtures mounted over /etc/issue and
  // /etc/os-release in the test's private mount namespace.
  const std::string strIssue = s_pRoot->path() + "/issue";
  const std::string strRelease = s_pRoot->path() + "/os-release";
  testsupport::WriteAll(strIssue, "Kylin V10 SP1\n");
  testsupport::WriteAll(strRelease, "NAME=\"Kylin\"\nVERSION=\"V10 (SP1)\"\n");
  ASSERT_EQ(mount(strIssue.c_str(), "/etc/issue", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(strRelease.c_str(), "/etc/os-release", nullptr, MS_BIND, nullptr), 0);
  const std::string strOsVer = Run(pView, "return zelq.vomu_cef_get_osver();");
  // Unmounted before the comparison, so the fixtures are gone whatever the result.
  umount("/etc/os-release");
  umount("/etc/issue");
  // The value is VERSION from os-release rather than the line in issue, and it keeps the quotes it
  // has in that file inside the pair the answer adds.
  EXPECT_EQ(strOsVer, "{\"osver\":\"\"V10 (SP1)\"\"}");
}

TEST_F(PagesTest, ScopeOfFilePages) {
  EXPECT_EQ(TypeOfZelq(Open("file://" + s_strProgram + "/web/bank.html")), "object");
  EXPECT_EQ(TypeOfZelq(Open("file://" + s_strOther + "/evil.html")), "undefined");
  EXPECT_EQ(TypeOfZelq(Open("file://" + s_strProgram + "/link/evil.html")), "undefined");
  // The two ".." steps climb from web past the program folder to its sibling "other", so this is
  // the same file as in the second case.
  EXPECT_EQ(TypeOfZelq(Open("file://" + s_strProgram + "/web/../../other/evil.html")), "undefined");
}

TEST_F(PagesTest, FilePageFetchesFromTheBankOriginOnly) {
  WebKitWebView* pView = Open("file://" + s_strProgram + "/web/bank.html");
  // The servers send no CORS headers, so a fetch from a file page succeeds only where the page
  // scope allows the origin; otherwise it rejects and the catch gives 'refused'.
  const std::string strFetch = "try{var r=await fetch(url);return 'ok:'+await r.text();}catch(e){return 'refused';}";
  EXPECT_EQ(Run(pView, "var url='" + s_pBankServer->Url("/files/data.txt") + "';" + strFetch), "ok:bank data");
  // Both servers serve the same folder, so the address is the only thing that can make this differ
  // from the fetch above.
  EXPECT_EQ(Run(pView, "var url='" + s_pOutside->Url("/files/data.txt") + "';" + strFetch), "refused");
}

TEST_F(PagesTest, FramesOfOtherOriginsGetNothing) {
  EXPECT_EQ(TypeOfZelq(Open(s_pSecondPort->Url("/files/bank.html"))), "undefined");
  WebKitWebView* pView = Open(s_pBankServer->Url("/files/bank.html"));
  // The listener is added before the frame exists, so its message cannot be missed; the promise
  // settles with the first one.
  const std::string strResult = Run(pView,
                                    "return await new Promise(function(done){"
                                    "addEventListener('message',function(e){done(e.data);});"
                                    "var f=document.createElement('iframe');f.src='" +
                                        s_pSecondPort->Url("/files/frame.html") +
                                        "';"
                                        "document.body.appendChild(f);});");
  EXPECT_EQ(strResult, "{\"own\":\"undefined\",\"parent\":\"blocked\"}");
  // A frame without a src holds an about:blank document that inherits the page's origin and is
  // there as soon as it is appended, so no load is awaited.
  EXPECT_EQ(Run(pView,
                "var f=document.createElement('iframe');document.body.appendChild(f);"
                "return typeof f.contentWindow.zelq;"),
            "object");
  // A srcdoc frame inherits the origin too but loads later, so the probe waits for onload, which
  // is set before the frame is appended.
  EXPECT_EQ(Run(pView,
                "return await new Promise(function(done){"
                "var f=document.createElement('iframe');f.srcdoc='<p>x</p>';"
                "f.onload=function(){done(typeof f.contentWindow.zelq);};"
                "document.body.appendChild(f);});"),
            "object");
}

TEST_F(PagesTest, ActivateBringsANewStartOrigin) {
  const std::string strStart = s_pSecondPort->Url("/files/start.html");
  WebKitWebView* pRunning = Open(s_pBankServer->Url("/files/bank.html"));
  // Nothing in the suite takes this origin out again, so FramesOfOtherOriginsGetNothing, which
  // expects the second port to be refused, has to run before this test.
  PageScopeAddStartUrl(strStart);
  // The running web process got the new scope too.
  webkit_web_view_load_uri(pRunning, strStart.c_str());
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return !webkit_web_view_is_loading(pRunning); }, 30));
  EXPECT_EQ(TypeOfZelq(pRunning), "object");
  // A view opened after the change must get the new scope as well, not just the process that was
  // already running.
  EXPECT_EQ(TypeOfZelq(Open(strStart)), "object");
}

// Local files, encryption and the log export from a page: the web process
// works in the program folder and binds libketrina from there.
TEST_F(PagesTest, FilesCryptoAndExportFromAPage) {
  ReceiverDouble receiver(s_strProgram);
  // Accepts export type "1" and refuses others with "-1", which the page sees as the last result.
  receiver.OnExport([](const std::string& strType) { return strType == "1" ? std::string("1") : std::string("-1"); });
  testsupport::WriteAll(s_strProgram + "/note.txt", "abc");
  WebKitWebView* pView = Open(s_pBankServer->Url("/files/bank.html?files"));
  const std::string strKey =
      "04fb01620831b66c383d809fe8974e539175652cfe95ea433828946d6098c26286f4662f718be4ca9806a2d9a797230719e550fdc572a5a2"
      "74f23d9d8cab2f09c0";
  // The decryption is given no key, so it must match the public key passed to the encryption for
  // the text to come back. The first export runs before the array is built, and only the length of
  // its answer is checked.
  const std::string strResults =
      Run(pView, "var z=zelq;var c=z.vomu_cef_ketrina_encryption('明文 text','" + strKey +
                     "');"
                     "var x=z.vomu_cef_exportlog_ex('1');"
                     "return JSON.stringify([z.vomu_cef_ketrina_decrypt(c),z.vomu_cef_ketrina_encryption('','k'),"
                     "z.vomu_cef_GetLocalFileContent('note.txt'),z.vomu_cef_saveinfo_to_localfile('保存的'),"
                     "z.vomu_cef_getinfo_from_localfile(),x.length>100,z.vomu_cef_exportlog_ex('2')]);");
  // "YWJj" is the Base64 of the three bytes "abc". The empty plain text gets a failure text
  // instead of a cipher text.
  EXPECT_EQ(strResults, "[\"明文 text\",\"加密原文为空\",\"YWJj\",\"0\",\"保存的\",true,\"-1\"]");
  // The page gave no folder for its saved text, so finding the file here shows that the web
  // process works in the program folder.
  EXPECT_TRUE(CUtility::IsFileExist((s_strProgram + "/localinfo.conf").c_str()));
  EXPECT_TRUE(CUtility::IsFileExist((s_strProgram + "/" BANK_CODE "_LOG.zip").c_str()));
}

}  // namespace
