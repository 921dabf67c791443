/*
 * Translates WebKit load errors and TLS certificate flags into numeric codes, finds the names of
 * codes and status bits in two constant tables, and builds small HTML pages around them.
 * LoadErrorCode and CertErrorCode produce numbers that GetErrorString can name, as
 * CertificateErrorPage does for the code it is given. URLs and error texts pass through Html
 * before they enter a page. The functions share no changing state, so they can be called in any
 * order.
 */
#include "LoadErrorText.h"

#include <glib.h>
#include <webkit2/webkit2.h>

namespace {

struct CodeName {
  int nCode;
  const char* pszName;
};

// GetErrorString scans this from the top, so order matters only if a code appears twice: the first
// entry would win. The numbers have gaps, so a code cannot serve as an index.
const CodeName kErrorNames[] = {
    {0, "ERR_NONE"},
    {-2, "ERR_FAILED"},
    {-3, "ERR_ABORTED"},
    {-4, "ERR_INVALID_ARGUMENT"},
    {-5, "ERR_INVALID_HANDLE"},
    {-6, "ERR_FILE_NOT_FOUND"},
    {-7, "ERR_TIMED_OUT"},
    {-8, "ERR_FILE_TOO_BIG"},
    {-9, "ERR_UNEXPECTED"},
    {-10, "ERR_ACCESS_DENIED"},
    {-11, "ERR_NOT_IMPLEMENTED"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-103, "ERR_CONNECTION_ABORTED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"},
    {-108, "ERR_ADDRESS_INVALID"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
    {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
    {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-206, "ERR_CERT_REVOKED"},
    {-207, "ERR_CERT_INVALID"},
    {-219, "ERR_CERT_END"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-400, "ERR_CACHE_MISS"},
    {-501, "ERR_INSECURE_RESPONSE"},
};

struct StatusName {
  unsigned int nBit;
  const char* pszName;
};

// Single-bit masks, tested one by one. Their order here is the order of the names in the output.
const StatusName kStatusNames[] = {
    {0x1, "CERT_STATUS_COMMON_NAME_INVALID"},
    {0x2, "CERT_STATUS_DATE_INVALID"},
    {0x4, "CERT_STATUS_AUTHORITY_INVALID"},
    {0x10, "CERT_STATUS_NO_REVOCATION_MECHANISM"},
    {0x20, "CERT_STATUS_UNABLE_TO_CHECK_REVOCATION"},
    {0x40, "CERT_STATUS_REVOKED"},
    {0x80, "CERT_STATUS_INVALID"},
    {0x100, "CERT_STATUS_WEAK_SIGNATURE_ALGORITHM"},
    {0x400, "CERT_STATUS_NON_UNIQUE_NAME"},
    {0x800, "CERT_STATUS_WEAK_KEY"},
    {0x2000, "CERT_STATUS_PINNED_KEY_MISSING"},
    {0x4000, "CERT_STATUS_NAME_CONSTRAINT_VIOLATION"},
    {0x8000, "CERT_STATUS_VALIDITY_TOO_LONG"},
    {0x10000, "CERT_STATUS_IS_EV"},
    {0x20000, "CERT_STATUS_REV_CHECKING_ENABLED"},
    {0x80000, "CERT_STATUS_SHA1_SIGNATURE_PRESENT"},
    {0x100000, "CERT_STATUS_CT_COMPLIANCE_FAILED"},
};

// Escapes &, <, > and both kinds of quote, so the result fits element text as well as a quoted
// attribute such as href. GLib allocates the escaped text; it is copied and then freed.
std::string Html(const std::string& strText) {
  gchar* pszEscaped = g_markup_escape_text(strText.c_str(), static_cast<gssize>(strText.size()));
  std::string strOut = pszEscaped;
  g_free(pszEscaped);
  return strOut;
}

}  // namespace

std::string GetDataURI(const std::string& data, const std::string& mime_type) {
  gchar* pszBase64 = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  // Base64 may contain '+', '/' and '=', which are reserved in URIs. With no characters exempted,
  // they are percent-encoded: the data "a" becomes "YQ==" and then "YQ%3D%3D".
  gchar* pszEncoded = g_uri_escape_string(pszBase64, nullptr, FALSE);
  std::string strUri = "data:" + mime_type + ";base64," + pszEncoded;
  g_free(pszEncoded);
  g_free(pszBase64);
  return strUri;
}

std::string GetErrorString(int code) {
  for (const CodeName& entry : kErrorNames)
    if (entry.nCode == code) return entry.pszName;
  return "UNKNOWN";
}

// The result is markup, so passing it through Html would show the tags as text. A status of 0x3
// gives the common-name entry and then the date entry, each with its break; 0x8 alone matches no
// entry and gives "&nbsp;".
std::string GetCertStatusString(unsigned int status) {
  std::string strOut;
  for (const StatusName& entry : kStatusNames)
    if ((status & entry.nBit) != 0) strOut += std::string(entry.pszName) + "<br/>";
  return strOut.empty() ? "&nbsp;" : strOut;
}

std::string GetCertificateInformation(GTlsCertificate*, unsigned int certstatus) {
  std::string strOut =
      "<h3>X.509 Certificate Information:</h3><table border=1><tr><th>Field</th><th>Value</th></tr>";
  // The status names go in unescaped because their breaks must work as tags. With status 0 the
  // table keeps just its heading row.
  if (certstatus != 0) strOut += "<tr><td>Status</td><td>" + GetCertStatusString(certstatus) + "</td></tr>";
  return strOut + "</table> * Displayed value is base64 encoded.";
}

std::string LoadFailedPage(const std::string& strFailedUrl, const std::string& strErrorText, int nErrorCode) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + Html(strFailedUrl) + " with error " +
         Html(strErrorText) + " (" + std::to_string(nErrorCode) + ").</h2></body></html>";
}

// The code appears as name and number, for example "ERR_CERT_DATE_INVALID (-201)". The buttons
// call functions of the page object zelq, so they work only where that object exists in the page
// showing this text.
std::string CertificateErrorPage(const std::string& strFailedUrl, int nErrorCode, const std::string& strErrorText) {
  std::string strPage =
      "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
      "<h3>Page failed to load.</h3>URL: <a href=\"" + Html(strFailedUrl) + "\">" + Html(strFailedUrl) +
      "</a><br/>Error: " + GetErrorString(nErrorCode) + " (" + std::to_string(nErrorCode) + ")<br/>";
  // An empty error text drops the whole line, leaving no bare "Error: " label.
  if (!strErrorText.empty()) strPage += "Error: " + Html(strErrorText) + "<br/>";
  return strPage +
         "<br/><button onclick=\"zelq.vomu_cef_gologin()\">Continue</button>"
         "<button onclick=\"zelq.vomu_cef_close()\">Exit</button></body></html>";
}

// The charset declaration matters here, because the fixed text is Chinese and would be garbled
// under another encoding. The URL is used twice, as visible text and as the link's target.
std::string ProcessEndedPage(const std::string& strUrl) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>页面无法显示</title></head>"
         "<body bgcolor=\"white\"><h3>页面无法显示</h3>"
         "<p>显示此页面的进程短时间内两次意外结束，网银客户端不再自动重新加载。</p>"
         "<p>" +
         Html(strUrl) + "</p><p><a id=\"reload\" href=\"" + Html(strUrl) + "\">重新加载</a></p></body></html>";
}

// g_error_matches compares domain and code together, since equal numbers in different domains mean
// different errors. A null error gives 0, and an error that none of the tests recognises falls
// through to -2, ERR_FAILED.
int LoadErrorCode(const GError* pError) {
  if (pError == nullptr) return 0;
  if (g_error_matches(pError, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(pError, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return -3;
  if (g_error_matches(pError, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)) return -6;
  if (g_error_matches(pError, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) return -302;
  if (g_error_matches(pError, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) return -300;
  return -2;
}

// Several flags can be set at once, and the first test that matches decides. A certificate that is
// both expired and from an unknown authority gives -201, not -202; one with just the revoked flag
// gives 0.
int CertErrorCode(GTlsCertificateFlags flags) {
  if ((flags & G_TLS_CERTIFICATE_BAD_IDENTITY) != 0) return -200;
  if ((flags & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED)) != 0) return -201;
  if ((flags & G_TLS_CERTIFICATE_UNKNOWN_CA) != 0) return -202;
  return 0;
}

// Returns the literal with its surrounding quotes, so callers add none. For example, it's becomes
// 'it\'s'. Bytes without a special case, including other UTF-8 sequences, are copied unchanged.
std::string JsSingleQuoted(const std::string& strText) {
  std::string strOut = "'";
  for (size_t i = 0; i < strText.size(); ++i) {
    const char c = strText[i];
    if (c == '\\' || c == '\'') {
      strOut += '\\';
      strOut += c;
    } else if (c == '\n') {
      strOut += "\\n";
    } else if (c == '\r') {
      strOut += "\\r";
    } else if (strText.compare(i, 3, "\xE2\x80\xA8") == 0 || strText.compare(i, 3, "\xE2\x80\xA9") == 0) {
      // U+2028 and U+2029 end a line inside a script.
      strOut += strText[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The separator takes three bytes: two are skipped here and the third by the loop's own
      // increment. Reading at i + 2 stays in range because compare matches only when all three
      // bytes are present.
      i += 2;
    } else {
      strOut += c;
    }
  }
  return strOut + "'";
}
