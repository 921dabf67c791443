// The handler's load-error texts and the cookie URL parser: tables of
// cases, the data URI checked against Python's base64 and percent-encoding;
// the cookie read's answer without a store. Private /dev/shm (isolated).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <vector>

#include "CefCookieMgr.h"
#include "CookieText.h"
#include "LoadErrorText.h"
#include "ShareMemory.h"
#include "Hex.h"
#include "TestSupport.h"

namespace {

// Compares the texts, codes and parsed parts that the load-error and cookie helpers return with
// fixed expected values, and one of them with a Python run. The LoadErrorText cases go from code
// names and certificate status bits to the pages built from them, then to the mapping of engine
// errors and script quoting. The CookieUrl cases split URLs, then call the cookie manager with no
// engine running, so its calls are expected to return false. The semaphore case uses a system-wide
// name, so it removes what it created before that name is used again.
TEST(LoadErrorText, ErrorNamesCoverTheTableAndNothingElse) {
  const std::vector<std::pair<int, const char*>> names = {
      {0, "ERR_NONE"}, {-2, "ERR_FAILED"}, {-3, "ERR_ABORTED"}, {-4, "ERR_INVALID_ARGUMENT"},
      {-5, "ERR_INVALID_HANDLE"}, {-6, "ERR_FILE_NOT_FOUND"}, {-7, "ERR_TIMED_OUT"}, {-8, "ERR_FILE_TOO_BIG"},
      {-9, "ERR_UNEXPECTED"}, {-10, "ERR_ACCESS_DENIED"}, {-11, "ERR_NOT_IMPLEMENTED"},
      {-100, "ERR_CONNECTION_CLOSED"}, {-101, "ERR_CONNECTION_RESET"}, {-102, "ERR_CONNECTION_REFUSED"},
      {-103, "ERR_CONNECTION_ABORTED"}, {-104, "ERR_CONNECTION_FAILED"}, {-105, "ERR_NAME_NOT_RESOLVED"},
      {-106, "ERR_INTERNET_DISCONNECTED"}, {-107, "ERR_SSL_PROTOCOL_ERROR"}, {-108, "ERR_ADDRESS_INVALID"},
      {-109, "ERR_ADDRESS_UNREACHABLE"}, {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
      {-111, "ERR_TUNNEL_CONNECTION_FAILED"}, {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
      {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"}, {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
      {-200, "ERR_CERT_COMMON_NAME_INVALID"}, {-201, "ERR_CERT_DATE_INVALID"},
      {-202, "ERR_CERT_AUTHORITY_INVALID"}, {-203, "ERR_CERT_CONTAINS_ERRORS"},
      {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"}, {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
      {-206, "ERR_CERT_REVOKED"}, {-207, "ERR_CERT_INVALID"}, {-219, "ERR_CERT_END"}, {-300, "ERR_INVALID_URL"},
      {-301, "ERR_DISALLOWED_URL_SCHEME"}, {-302, "ERR_UNKNOWN_URL_SCHEME"}, {-310, "ERR_TOO_MANY_REDIRECTS"},
      {-311, "ERR_UNSAFE_REDIRECT"}, {-312, "ERR_UNSAFE_PORT"}, {-320, "ERR_INVALID_RESPONSE"},
      {-321, "ERR_INVALID_CHUNKED_ENCODING"}, {-322, "ERR_METHOD_NOT_SUPPORTED"},
      {-323, "ERR_UNEXPECTED_PROXY_AUTH"}, {-324, "ERR_EMPTY_RESPONSE"}, {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
      {-400, "ERR_CACHE_MISS"}, {-501, "ERR_INSECURE_RESPONSE"}};
  // The size is pinned so that an entry lost from this table is noticed here. Otherwise the sweep
  // below would expect "UNKNOWN" for its code and blame GetErrorString.
  ASSERT_EQ(names.size(), 49u);
  // Collects the listed codes so that the sweep can skip them; the gaps between groups, such as
  // -12 to -99, are then checked as unknown.
  std::set<int> known;
  for (const auto& entry : names) {
    EXPECT_EQ(GetErrorString(entry.first), entry.second) << entry.first;
    known.insert(entry.first);
  }
  // Every other code from -600 to 1 is unknown.
  for (int nCode = -600; nCode <= 1; ++nCode)
    if (known.count(nCode) == 0) EXPECT_EQ(GetErrorString(nCode), "UNKNOWN") << nCode;
  EXPECT_EQ(GetErrorString(-999), "UNKNOWN");
}

TEST(LoadErrorText, CertStatusNamesFollowTheBitsInOrder) {
  EXPECT_EQ(GetCertStatusString(0), "&nbsp;");
  // 0x5 is 0x1 plus 0x4, so two names come out, each followed by its own line break, the last one
  // included.
  EXPECT_EQ(GetCertStatusString(0x5), "CERT_STATUS_COMMON_NAME_INVALID<br/>CERT_STATUS_AUTHORITY_INVALID<br/>");
  // Bits without a name add nothing.
  EXPECT_EQ(GetCertStatusString(0x8 | 0x200 | 0x1000 | 0x40000), "&nbsp;");
  // The higher bit is written first here, yet the name for 0x2 is expected first: the order comes
  // from the bit values.
  EXPECT_EQ(GetCertStatusString(0x100000 | 0x2), "CERT_STATUS_DATE_INVALID<br/>CERT_STATUS_CT_COMPLIANCE_FAILED<br/>");
  const std::string strHead =
      "<h3>X.509 Certificate Information:</h3><table border=1><tr><th>Field</th><th>Value</th></tr>";
  // With neither a certificate nor status bits the table has its heading row only. The next check
  // sets one status bit, which adds a single Status row even though the certificate is still null.
  EXPECT_EQ(GetCertificateInformation(nullptr, 0), strHead + "</table> * Displayed value is base64 encoded.");
  EXPECT_EQ(GetCertificateInformation(nullptr, 0x4),
            strHead + "<tr><td>Status</td><td>CERT_STATUS_AUTHORITY_INVALID<br/></td></tr>"
                      "</table> * Displayed value is base64 encoded.");
}

TEST(LoadErrorText, DataUriMatchesPythonsEncoding) {
  std::string strBinary;
  // All 256 byte values, including NUL and the line feed, so a conversion that stops at a zero
  // byte or alters high bytes shows up.
  for (int i = 0; i < 256; ++i) strBinary += static_cast<char>(i);
  const std::vector<std::string> vecData = {"", "a", "<html>\xC3\xA9 & ?</html>", ">>>???~~~", strBinary};
  // One peer run for all cases: one hex line in, one data URI line out.
  std::string strInput;
  // Hex keeps each case on one line, even the binary one with its line feed. The empty case is an
  // empty line, which Python decodes to no bytes.
  for (const std::string& strData : vecData) strInput += testsupport::ToHex(strData) + "\n";
  std::string strPeer;
  ASSERT_EQ(testsupport::RunProgram(
                {"python3", "-c",
                 "import base64, sys, urllib.parse\n"
                 "for line in sys.stdin:\n"
                 "    data = bytes.fromhex(line.strip())\n"
                 "    print('data:text/html;base64,' + urllib.parse.quote(base64.b64encode(data).decode(), safe=''))"},
                strInput, &strPeer),
            0);
  std::string strOurs;
  // The cases are joined in the order they were sent, each ended by the line feed that Python's
  // print adds, so the two outputs compare as whole strings.
  for (const std::string& strData : vecData) strOurs += GetDataURI(strData, "text/html") + "\n";
  EXPECT_EQ(strOurs, strPeer);
}

TEST(LoadErrorText, PagesEscapeTheUrlAndTheErrorText) {
  // The URL holds an ampersand, angle brackets and double quotes, the error text an apostrophe;
  // each must come out as its entity. The code stays a plain number in parentheses.
  EXPECT_EQ(LoadFailedPage("http://x/?a=<b>&c=\"d\"", "it's <bad>", -105),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL http://x/?a=&lt;b&gt;&amp;c=&quot;d&quot; with "
            "error it&apos;s &lt;bad&gt; (-105).</h2></body></html>");
  const std::string strPage = CertificateErrorPage("https://b/<x>", -202, "unknown <CA>");
  EXPECT_NE(strPage.find("<title>Page failed to load</title>"), std::string::npos);
  EXPECT_NE(strPage.find("<h3>Page failed to load.</h3>"), std::string::npos);
  // The URL appears twice, as the link's target and as its text, and has to be escaped in both
  // places.
  EXPECT_NE(strPage.find("<a href=\"https://b/&lt;x&gt;\">https://b/&lt;x&gt;</a>"), std::string::npos);
  EXPECT_NE(strPage.find("Error: ERR_CERT_AUTHORITY_INVALID (-202)"), std::string::npos);
  EXPECT_NE(strPage.find("unknown &lt;CA&gt;"), std::string::npos);
  // The buttons reach their functions by these exact names, so renaming one has to change the page
  // and this check together.
  EXPECT_NE(strPage.find("onclick=\"zelq.vomu_cef_gologin()\">Continue</button>"), std::string::npos);
  EXPECT_NE(strPage.find("onclick=\"zelq.vomu_cef_close()\">Exit</button>"), std::string::npos);
  // Looks through the whole page for the raw tag, which also catches an unescaped copy of the URL
  // outside the link checked above.
  EXPECT_EQ(strPage.find("<x>"), std::string::npos);
}

TEST(LoadErrorText, EngineErrorsMapToCodes) {
  struct {
    GQuark domain;
    int nCode;
    int nExpected;
  } cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, -3},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, -3},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, -6},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, -302},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, -2},
  };
  for (const auto& c : cases) {
    GError* pError = g_error_new_literal(c.domain, c.nCode, "x");
    EXPECT_EQ(LoadErrorCode(pError), c.nExpected) << c.nCode;
    g_error_free(pError);
  }
  // When several flags are set, one code must win: an unknown issuer together with a wrong host
  // gives -200, and together with an expired date -201, so the issuer's -202 comes last. Flags
  // without a code of their own give 0, the same as no flags.
  struct {
    unsigned int flags;
    int nExpected;
  } tls[] = {
      {G_TLS_CERTIFICATE_BAD_IDENTITY, -200},
      {G_TLS_CERTIFICATE_EXPIRED, -201},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, -201},
      {G_TLS_CERTIFICATE_UNKNOWN_CA, -202},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, -200},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED, -201},
      {G_TLS_CERTIFICATE_REVOKED, 0},
      {G_TLS_CERTIFICATE_INSECURE, 0},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, 0},
      {0, 0},
  };
  for (const auto& c : tls) EXPECT_EQ(CertErrorCode(static_cast<GTlsCertificateFlags>(c.flags)), c.nExpected) << c.flags;
}

TEST(LoadErrorText, ScriptLiteralsEscapeQuotesBackslashesAndLineEnds) {
  EXPECT_EQ(JsSingleQuoted("https://a/b?c=1"), "'https://a/b?c=1'");
  EXPECT_EQ(JsSingleQuoted("x'y\\z\n\r"), "'x\\'y\\\\z\\n\\r'");
  // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9 and are written as escapes. The
  // ellipsis, E2 80 A6, shares the first two bytes and must pass unchanged, so the third byte has
  // to be checked. The literals are split because a hex escape would otherwise take in the letter
  // after it.
  EXPECT_EQ(JsSingleQuoted("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA6"), "'a\\u2028b\\u2029c\xE2\x80\xA6'");
}

TEST(CookieUrl, ParseUrlSplitsHostAndPath) {
  // The scheme may be missing, and a numeric port is dropped from the host. Only a slash starts
  // the path, so "bank.example?q=1" stays whole as the host. Another scheme, a port that is not a
  // number or an empty host is refused.
  struct {
    const char* pszUrl;
    bool bOk;
    const char* pszHost;
    const char* pszPath;
  } cases[] = {
      {"http://bank.example/login?x=1", true, "bank.example", "/login?x=1"},
      {"https://bank.example:8443", true, "bank.example", ""},
      {"bank.example/a/b", true, "bank.example", "/a/b"},
      {"bank.example", true, "bank.example", ""},
      {"bank.example?q=1", true, "bank.example?q=1", ""},
      {"http://127.0.0.1:80/", true, "127.0.0.1", "/"},
      {"ftp://bank.example/", false, "", ""},
      {"http://bank.example:port/", false, "", ""},
      {"http://", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    // The marker text shows that a refused URL leaves both outputs as the caller had them.
    std::string strHost = "unchanged", strPath = "unchanged";
    EXPECT_EQ(ParseURL(c.pszUrl, strHost, strPath), c.bOk) << c.pszUrl;
    EXPECT_EQ(strHost, c.bOk ? c.pszHost : "unchanged") << c.pszUrl;
    EXPECT_EQ(strPath, c.bOk ? c.pszPath : "unchanged") << c.pszUrl;
  }
  EXPECT_EQ(CookieStoreUrl("bank.example/a"), "http://bank.example/a");
  EXPECT_EQ(CookieStoreUrl("https://bank.example/a"), "https://bank.example/a");
}

TEST(CookieUrl, SetCookieRefusesAnEmptyOrUnparsableUrl) {
  EXPECT_FALSE(CCefCookieMgr::SetCookie("", "k", "v"));
  EXPECT_FALSE(CCefCookieMgr::SetCookie("ftp://bank.example/", "k", "v"));
  EXPECT_FALSE(CCefCookieMgr::DeleteCookie("", "k"));
  // Here the URL is one that ParseURL accepts, and the empty cookie name is the reason to refuse.
  EXPECT_FALSE(CCefCookieMgr::DeleteCookie("http://bank.example/", ""));
}

// Without a cookie store (no engine in this process) a read is answered at
// once with one post; with the answer semaphore's name taken by a folder
// it is not answered, and the process goes on.
TEST(CookieUrl, AReadThatCannotBeCarriedOutIsAnsweredOnceOrNotAtAll) {
  // The renderer holds the semaphore while the browser process answers.
  for (const char* pszUrl : {"http://bank.example/", ""}) {
    SCOPED_TRACE(pszUrl);
    // The count starts at 0, so a successful wait afterwards can only come from a post made by
    // GetCookie.
    sem_t* pAnswer = sem_open(sharememory::kGetCookieSem, O_CREAT, 0600, 0);
    ASSERT_NE(pAnswer, SEM_FAILED);
    EXPECT_FALSE(CCefCookieMgr::GetCookie(pszUrl, "k"));
    // The first wait takes the one post and the second must find none. A missing post would leave
    // the waiting side stuck, and a spare one would answer its next read too early.
    EXPECT_EQ(sem_trywait(pAnswer), 0);
    EXPECT_NE(sem_trywait(pAnswer), 0);
    sem_close(pAnswer);
    // Without the unlink the next round would open the same semaphore, as the initial count is
    // ignored for an existing one, and the folder made below could not take its name.
    sem_unlink(sharememory::kGetCookieSem);
  }

  // glibc on Linux keeps a named semaphore as a file in /dev/shm with "sem." before its name; the
  // + 1 skips the name's leading slash. A folder at that path makes opening the semaphore fail.
  const std::string strBlocker = std::string("/dev/shm/sem.") + (sharememory::kGetCookieSem + 1);
  ASSERT_EQ(mkdir(strBlocker.c_str(), 0700), 0);
  EXPECT_FALSE(CCefCookieMgr::GetCookie("http://bank.example/", "k"));
  // Frees the name again, so that later users of the semaphore can create it.
  rmdir(strBlocker.c_str());
}

TEST(CookieUrl, Utf8PrefixCutsBeforeAnIncompleteCharacter) {
  // The limit counts bytes, not characters, and one beyond the end returns the whole text.
  EXPECT_EQ(Utf8Prefix("abc", 5), "abc");
  EXPECT_EQ(Utf8Prefix("abcdef", 4), "abcd");
  EXPECT_EQ(Utf8Prefix("a\xC3\xA9", 2), "a");              // é cut in half
  EXPECT_EQ(Utf8Prefix("a\xF0\x9F\x8D\xAA" "b", 4), "a");  // a 4-byte character
  // Five bytes hold the "a" and the whole four-byte character, so only the "b" is cut. With a
  // limit of four, as above, the character lacks its last byte and is dropped entirely.
  EXPECT_EQ(Utf8Prefix("a\xF0\x9F\x8D\xAA" "b", 5), "a\xF0\x9F\x8D\xAA");
}

}  // namespace
