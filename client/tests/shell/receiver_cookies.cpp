// The page's cookie functions and the pages' cookie jar, end to end: a
// file page of the program folder with "zelq" in the in-process main
// window, the receiver and WebKit's cookie store, and the local test server
// (a bank site of the bank list) that sets cookies and echoes the ones it
// gets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CefCookieMgr.h"
#include "MainWindowRig.h"
#include "TestHttpServer.h"

namespace {

// Set in every cookie value of these tests: it must reach no log and no
// output stream.
constexpr const char* kValueMarker = "Qz7mVALUE";

// Standard output and error of the test process and its web processes go
// to a file for the suite, so that the tests can read them; the file is
// copied to the real output at the end.
class OutputCapture {
 public:
  explicit OutputCapture(const std::string& strFile) : m_strFile(strFile) {
    fflush(stdout);
    fflush(stderr);
    m_nOut = dup(1);
    m_nErr = dup(2);
    const int fd = open(strFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~OutputCapture() {
    fflush(stdout);
    fflush(stderr);
    dup2(m_nOut, 1);
    dup2(m_nErr, 2);
    close(m_nOut);
    close(m_nErr);
    const std::string strText = testsupport::ReadAll(m_strFile);
    fwrite(strText.data(), 1, strText.size(), stdout);
  }
  std::string Text() const {
    fflush(stdout);
    fflush(stderr);
    return testsupport::ReadAll(m_strFile);
  }

 private:
  std::string m_strFile;
  int m_nOut = -1;
  int m_nErr = -1;
};

// A JavaScript string literal of a UTF-8 text.
std::string Js(const std::string& strText) {
  std::string strOut = "\"";
  for (const char c : strText) {
    if (c == '"' || c == '\\') strOut += '\\';
    strOut += c;
  }
  return strOut + "\"";
}

// A query value with every byte but letters and digits escaped.
std::string Query(const std::string& strText) {
  static const char* kHex = "0123456789ABCDEF";
  std::string strOut;
  for (const unsigned char c : strText) {
    if (isalnum(c)) {
      strOut += static_cast<char>(c);
    } else {
      strOut += '%';
      strOut += kHex[c >> 4];
      strOut += kHex[c & 15];
    }
  }
  return strOut;
}

// Requests from the page: "fetch" with credentials: "include", "xhr" with
// withCredentials, "plain" a fetch without credentials. The body's text.
const char* const kRequestHelper =
    "async function req(mode, url) {"
    "  if (mode === 'xhr') return await new Promise(done => {"
    "    const x = new XMLHttpRequest(); x.open('GET', url); x.withCredentials = true;"
    "    x.onload = () => done(x.responseText); x.onerror = () => done('error'); x.send(); });"
    "  try { const r = await fetch(url, mode === 'fetch' ? {credentials: 'include'} : {});"
    "        return await r.text(); } catch (e) { return 'error ' + e; }"
    "}";

class CookiePagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_pOutputDir = new testsupport::ScratchDir("harbrow-cookie-output");
    s_pOutput = new OutputCapture(s_pOutputDir->path() + "/output.txt");
    s_pServer = new tuvktest::TestHttpServer();
    ASSERT_TRUE(s_pServer->ok());
    s_strServer = s_pServer->Url("");
    s_strNamedHost = "http://localhost:" + std::to_string(s_pServer->port());
    // Names of the test's private /etc/hosts (HARBROW_TEST_HOSTS), on the
    // same server.
    for (const char* pszHost : {"bank.test", "www.bank.test", "otherbank.test"})
      s_vecNamedSites.push_back("http://" + std::string(pszHost) + ":" + std::to_string(s_pServer->port()));
    std::vector<std::string> vecSites = {s_strServer + "/", s_strNamedHost + "/"};
    for (const std::string& strSite : s_vecNamedSites) vecSites.push_back(strSite + "/");
    s_pRig = new MainWindowRig("", "", vecSites);
    ASSERT_TRUE(s_pRig->ok());
    s_pWnd = s_pRig->OpenWindow().release();
  }
  static void TearDownTestSuite() {
    delete s_pWnd;
    delete s_pRig;
    delete s_pServer;
    delete s_pOutput;
    delete s_pOutputDir;
  }

  void SetUp() override {
    ASSERT_NE(s_pWnd, nullptr);
    m_nOutputStart = s_pOutput->Text().size();
    m_pView = s_pWnd->m_pHandler->GetBrowserFromId(1);
    ASSERT_NE(m_pView, nullptr);
    ClearJar();
  }
  void TearDown() override {
    // A failed expectation prints the values it compared.
    if (HasFailure()) return;
    const std::string strLogs = s_pRig->FlowLog() + FlowLogText(s_pRig->folder() + "/log", "logV8");
    EXPECT_EQ(strLogs.find(kValueMarker), std::string::npos) << "a cookie value in a flow log";
    EXPECT_EQ(s_pOutput->Text().find(kValueMarker, m_nOutputStart), std::string::npos)
        << "a cookie value on an output stream";
  }

  // Empties the jar and waits until the store has done it.
  static void ClearJar() {
    bool bDone = false;
    webkit_website_data_manager_clear(
        webkit_web_context_get_website_data_manager(BrowserEngineContext()), WEBKIT_WEBSITE_DATA_COOKIES, 0,
        nullptr, [](GObject*, GAsyncResult*, gpointer p) { *static_cast<bool*>(p) = true; }, &bDone);
    ASSERT_TRUE(testdesktop::SpinMainContext([&] { return bDone; }, 10));
  }

  std::string Page(const std::string& strBody) { return RunPageScript(m_pView, kRequestHelper + strBody); }
  std::string Get(const std::string& strUrl, const std::string& strName) {
    return Page("return String(zelq.vomu_cef_getcookie(" + Js(strUrl) + ", " + Js(strName) + "));");
  }
  void Set(const std::string& strUrl, const std::string& strName, const std::string& strValue) {
    EXPECT_EQ(Page("zelq.vomu_cef_setcookie(" + Js(strUrl) + ", " + Js(strName) + ", " + Js(strValue) +
                   "); return 'sent';"),
              "sent");
  }
  // The server sets these cookies in answer to a request of that mode.
  std::string ServerSets(const std::string& strMode, const std::string& strBase,
                         const std::vector<std::string>& vecCookies) {
    std::string strUrl = strBase + "/setcookie?";
    for (const std::string& strCookie : vecCookies) strUrl += "c=" + Query(strCookie) + "&";
    return Page("return await req(" + Js(strMode) + ", " + Js(strUrl) + ");");
  }
  std::string Echo(const std::string& strMode, const std::string& strBase) {
    return Page("return await req(" + Js(strMode) + ", " + Js(strBase + "/echocookie") + ");");
  }

  static testsupport::ScratchDir* s_pOutputDir;
  static OutputCapture* s_pOutput;
  static tuvktest::TestHttpServer* s_pServer;
  static std::string s_strServer, s_strNamedHost;
  static std::vector<std::string> s_vecNamedSites;  // bank.test, www.bank.test, otherbank.test
  static MainWindowRig* s_pRig;
  static CContextWnd* s_pWnd;
  WebKitWebView* m_pView = nullptr;
  size_t m_nOutputStart = 0;
};

testsupport::ScratchDir* CookiePagesTest::s_pOutputDir = nullptr;
OutputCapture* CookiePagesTest::s_pOutput = nullptr;
tuvktest::TestHttpServer* CookiePagesTest::s_pServer = nullptr;
std::string CookiePagesTest::s_strServer, CookiePagesTest::s_strNamedHost;
std::vector<std::string> CookiePagesTest::s_vecNamedSites;
MainWindowRig* CookiePagesTest::s_pRig = nullptr;
CContextWnd* CookiePagesTest::s_pWnd = nullptr;

TEST_F(CookiePagesTest, SetThenGetGivesTheValueUpTo4000Bytes) {
  const std::string strMarker = kValueMarker;
  const std::string strLong = strMarker + std::string(5000 - strMarker.size(), 'x');
  // 2-byte characters across the 4000-byte limit: the cut keeps whole ones.
  const std::string strWide = strMarker + "--";  // 11 bytes, then 2000 of "é"
  std::string strWideValue = strWide;
  for (int i = 0; i < 2000; ++i) strWideValue += "\xC3\xA9";
  struct {
    const char* pszName;
    std::string strUrl;
    std::string strValue;
    std::string strExpected;
  } cases[] = {
      {"plain", s_strServer + "/any/page", strMarker + "v1", strMarker + "v1"},
      {"utf8", s_strServer + "/", strMarker + "值🍪é", strMarker + "值🍪é"},
      {"long", s_strServer + "/", strLong, strLong.substr(0, 4000)},
      {"wide", s_strServer + "/", strWideValue, strWideValue.substr(0, 3999)},
      // Without a scheme the URL counts as http.
      {"noscheme", s_strServer.substr(7) + "/x", strMarker + "n", strMarker + "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    Set(c.strUrl, c.pszName, c.strValue);
    EXPECT_EQ(Get(c.strUrl, c.pszName), c.strExpected);
  }
  // The page's cookie is the host's: the server gets it.
  EXPECT_NE(Echo("fetch", s_strServer).find("plain=" + strMarker + "v1"), std::string::npos);
}

// The page's cookie belongs to the URL's domain: the host's subdomains get
// it too, another domain does not. An IP address and a one-label name keep
// it to themselves.
TEST_F(CookiePagesTest, APageCookieIsTheDomainsUnlessTheHostIsAnAddress) {
  const std::string m = kValueMarker;
  const std::string& strBank = s_vecNamedSites[0];
  const std::string& strWww = s_vecNamedSites[1];
  const std::string& strOther = s_vecNamedSites[2];
  Set(strBank + "/login", "d", m + "d");
  struct {
    std::string strSite;
    std::string strEcho;
    std::string strRead;
  } cases[] = {
      {strBank, "cookie=d=" + m + "d", m + "d"},
      {strWww, "cookie=d=" + m + "d", m + "d"},
      {strOther, "absent", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strSite);
    EXPECT_EQ(Echo("fetch", c.strSite), c.strEcho);
    EXPECT_EQ(Get(c.strSite + "/", "d"), c.strRead);
  }
  // Cleared through the subdomain's URL, it is gone for the domain too.
  Page("zelq.vomu_cef_clearcookie(" + Js(strWww + "/") + ", 'd'); return '';");
  EXPECT_EQ(Get(strBank + "/", "d"), "");

  // Stored host-only: the cookie's domain is the host itself.
  Set(s_strServer + "/", "ip", m + "i");
  Set(s_strNamedHost + "/", "one", m + "o");
  ASSERT_EQ(Get(s_strServer + "/", "ip"), m + "i");
  ASSERT_EQ(Get(s_strNamedHost + "/", "one"), m + "o");
  for (const auto& site : {std::make_pair(s_strServer, std::string("127.0.0.1")),
                           std::make_pair(s_strNamedHost, std::string("localhost"))}) {
    GList* pCookies = nullptr;
    bool bDone = false;
    struct Wait {
      GList** ppCookies;
      bool* pbDone;
    } wait{&pCookies, &bDone};
    webkit_cookie_manager_get_cookies(
        webkit_website_data_manager_get_cookie_manager(
            webkit_web_context_get_website_data_manager(BrowserEngineContext())),
        (site.first + "/").c_str(), nullptr,
        [](GObject* pSource, GAsyncResult* pResult, gpointer p) {
          auto* pWait = static_cast<Wait*>(p);
          *pWait->ppCookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(pSource), pResult, nullptr);
          *pWait->pbDone = true;
        },
        &wait);
    ASSERT_TRUE(testdesktop::SpinMainContext([&] { return bDone; }, 10));
    std::vector<std::string> vecDomains;
    for (GList* it = pCookies; it != nullptr; it = it->next)
      vecDomains.push_back(soup_cookie_get_domain(static_cast<SoupCookie*>(it->data)));
    g_list_free_full(pCookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    EXPECT_EQ(vecDomains, std::vector<std::string>{site.second}) << site.first;
  }
}

TEST(CookieDomain, NamesShareAddressesDoNot) {
  const struct {
    const char* pszDomain;
    const char* pszCookieDomain;
  } cases[] = {
      {"bank.test", ".bank.test"},     {"www.bank.test", ".www.bank.test"}, {".bank.test", ".bank.test"},
      {"127.0.0.1", "127.0.0.1"},      {"10.1.2.3", "10.1.2.3"},            {"localhost", "localhost"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CookieDomain(c.pszDomain), c.pszCookieDomain) << c.pszDomain;
}

TEST_F(CookiePagesTest, ClearRemovesTheCookieAndAMissingOneAnswersAtOnce) {
  const std::string strValue = std::string(kValueMarker) + "c";
  Set(s_strServer + "/", "gone", strValue);
  Set(s_strServer + "/", "kept", strValue);
  ASSERT_EQ(Get(s_strServer + "/", "gone"), strValue);
  // In the clear's own script, a request for another name comes first: it
  // takes the cookie record over, so a clear not yet carried out would
  // remove "kept" instead.
  const std::string strUrl = Js(s_strServer + "/");
  EXPECT_EQ(Page("zelq.vomu_cef_clearcookie(" + strUrl + ", 'gone');"
                 "const kept = zelq.vomu_cef_getcookie(" + strUrl + ", 'kept');"
                 "return JSON.stringify([kept, zelq.vomu_cef_getcookie(" + strUrl + ", 'gone')]);"),
            "[" + Js(strValue) + ",\"\"]");

  // No cookie at all for the URL: the answer comes well before the 5 s wait.
  const std::string strTimed = Page(
      "const t = performance.now(); const v = zelq.vomu_cef_getcookie('http://127.0.0.9/', 'none');"
      "return JSON.stringify([v, performance.now() - t < 2000]);");
  EXPECT_EQ(strTimed, "[\"\",true]");
  // A request the store cannot take (no name) is answered at once too.
  EXPECT_EQ(Page("const t = performance.now(); const v = zelq.vomu_cef_getcookie('http://127.0.0.9/');"
                 "return JSON.stringify([v, performance.now() - t < 2000]);"),
            "[\"\",true]");
}

// A page's set and clear are carried out before its next request is
// taken: there is one cookie record, and each request overwrites it. A read
// right after a set in the same script answers the value set, two sets in
// a row both land, a read of another name right after a clear leaves that
// name alone, and a request the page makes next carries the cookie.
TEST_F(CookiePagesTest, ASetIsCarriedOutBeforeThePagesNextRequest) {
  const std::string m = kValueMarker;
  const std::string strUrl = Js(s_strServer + "/");
  const std::string strWrong = Page(
      "const wrong = [];"
      "for (let i = 0; i < 40; ++i) {"
      "  zelq.vomu_cef_setcookie(" + strUrl + ", 'a', '" + m + "a' + i);"
      "  zelq.vomu_cef_setcookie(" + strUrl + ", 'b', '" + m + "b' + i);"
      "  const a = zelq.vomu_cef_getcookie(" + strUrl + ", 'a');"
      "  zelq.vomu_cef_clearcookie(" + strUrl + ", 'b');"
      "  const after = zelq.vomu_cef_getcookie(" + strUrl + ", 'a');"
      "  const b = zelq.vomu_cef_getcookie(" + strUrl + ", 'b');"
      "  if (a !== '" + m + "a' + i || after !== a || b !== '') wrong.push(i + ': ' + a + ' ' + after + ' ' + b);"
      "}"
      "return wrong.join(', ');");
  EXPECT_EQ(strWrong, "");
  EXPECT_EQ(Page("zelq.vomu_cef_setcookie(" + strUrl + ", 'c', '" + m + "c');"
                 "return await req('fetch', " + Js(s_strServer + "/echocookie") + ");"),
            "cookie=a=" + m + "a39; c=" + m + "c");
}

TEST_F(CookiePagesTest, AnHttpOnlyCookieOfTheServerIsRead) {
  const std::string strValue = std::string(kValueMarker) + "h";
  ASSERT_EQ(ServerSets("fetch", s_strServer, {"h=" + strValue + "; HttpOnly; Path=/"}), "cookies set\n");
  EXPECT_EQ(Get(s_strServer + "/", "h"), strValue);
  EXPECT_EQ(Page("return document.cookie;"), "");
}

// The jar decides as browsers do; each case starts with an empty jar and
// ends with the server's view of the next request.
TEST_F(CookiePagesTest, ServerCookiesFollowTheJarsRules) {
  const std::string m = kValueMarker;
  struct {
    const char* pszName;
    std::vector<std::vector<std::string>> vecAnswers;  // one Set-Cookie list per request
    std::string strExpected;
  } cases[] = {
      {"kept", {{"a=" + m + "; Path=/"}}, "cookie=a=" + m},
      {"two", {{"a=1; Path=/", "b=" + m + "; Path=/"}}, "cookie=a=1; b=" + m},
      {"max-age 0 deletes", {{"a=" + m + "; Path=/"}, {"a=x; Max-Age=0; Path=/"}}, "absent"},
      {"past expiry deletes", {{"a=" + m + "; Path=/"}, {"a=x; Expires=Thu, 01-Jan-1970 00:00:00 GMT; Path=/"}},
       "absent"},
      // The jar takes the expiry of the last of the two attributes, so a
      // Max-Age keeps the cookie whatever the Expires before it says.
      {"max-age after a past expires",
       {{"a=" + m + "; Expires=Thu, 01-Jan-1970 00:00:00 GMT; Max-Age=5; Path=/"}}, "cookie=a=" + m},
      {"future expires", {{"a=" + m + "; Expires=Thu, 01-Jan-2099 00:00:00 GMT; Path=/"}}, "cookie=a=" + m},
      {"last of the host deleted", {{"a=1; Path=/"}, {"a=1; Max-Age=0; Path=/"}}, "absent"},
  };
  for (const char* pszMode : {"fetch", "xhr"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(pszMode) + ": " + c.pszName);
      ClearJar();
      for (const auto& vecCookies : c.vecAnswers)
        ASSERT_EQ(ServerSets(pszMode, s_strServer, vecCookies), "cookies set\n");
      EXPECT_EQ(Echo(pszMode, s_strServer), c.strExpected);
    }
  }
  // Host names are compared without letter case.
  ClearJar();
  const std::string strUpper = "http://LocalHost:" + std::to_string(s_pServer->port());
  ASSERT_EQ(ServerSets("fetch", strUpper, {"c=" + m + "; Path=/"}), "cookies set\n");
  EXPECT_EQ(Echo("fetch", s_strNamedHost), "cookie=c=" + m);
  EXPECT_EQ(Get(s_strNamedHost + "/", "c"), m);
}

// The bank's origins are on the CORS allow-list, so even a request that
// does not ask for credentials sends the bank's cookies and keeps the ones
// its answer sets.
TEST_F(CookiePagesTest, BankRequestsWithoutCredentialsCarryCookiesToo) {
  const std::string m = kValueMarker;
  ASSERT_EQ(ServerSets("fetch", s_strServer, {"a=" + m + "; Path=/"}), "cookies set\n");
  EXPECT_EQ(Echo("plain", s_strServer), "cookie=a=" + m);
  ClearJar();
  ASSERT_EQ(ServerSets("plain", s_strServer, {"b=" + m + "; Path=/"}), "cookies set\n");
  EXPECT_EQ(Echo("fetch", s_strServer), "cookie=b=" + m);
}

TEST_F(CookiePagesTest, GoLoginEmptiesTheJar) {
  const std::string strValue = std::string(kValueMarker) + "g";
  ASSERT_EQ(ServerSets("fetch", s_strServer, {"g=" + strValue + "; Path=/"}), "cookies set\n");
  Set(s_strNamedHost + "/", "p", strValue);
  ASSERT_EQ(Get(s_strNamedHost + "/", "p"), strValue);
  const size_t nLogStart = s_pRig->FlowLog().size();
  RunPageScript(m_pView, "zelq.vomu_cef_gologin(); return 'sent';");
  ASSERT_TRUE(testdesktop::SpinMainContext(
      [&] { return s_pRig->FlowLog().substr(nLogStart).find("清理本地静态页面cookie") != std::string::npos; }, 10));
  ASSERT_TRUE(testdesktop::SpinMainContext([&] { return !webkit_web_view_is_loading(m_pView); }, 20));
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return Echo("fetch", s_strServer) == "absent"; }, 10));
  EXPECT_EQ(Get(s_strNamedHost + "/", "p"), "");
}

// No answer semaphore can be made (a read-only /dev/shm): the page gets
// undefined at once, and the renderer and the browser process carry on.
TEST_F(CookiePagesTest, AnUnopenableAnswerSemaphoreGivesUndefined) {
  {
    testsupport::ReadOnlyShm readOnly;
    ASSERT_TRUE(readOnly.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(s_strServer + "/", "k"), "undefined");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  EXPECT_TRUE(testdesktop::SpinMainContext(
      [&] {
        return FlowLogText(s_pRig->folder() + "/log", "logV8").find("getcookiesem open failed1") !=
               std::string::npos;
      },
      5));
  const std::string strValue = std::string(kValueMarker) + "s";
  Set(s_strServer + "/", "k", strValue);
  EXPECT_EQ(Get(s_strServer + "/", "k"), strValue);
}

}  // namespace
