#pragma once
// CCefCookieMgr: the cookie store of the browser process (the web context's
// WebKit cookie manager) for the pages' cookie calls and the handler. Every
// call hands its work to the store and returns at once; refusals reported
// later go to the flow log. Cookie values never reach a log.

#include <string>

// Splits "[http[s]://]host[:port][/path...]": host and the path with all
// that follows ("" when absent). False, outputs unchanged, for anything else.
bool ParseURL(const std::string& url, std::string& domain, std::string& object);

// The cookie domain a set with that domain makes: a domain cookie
// (".bank.test", also sent to its subdomains) for a name of two labels or
// more, the host alone for an IP address or a one-label name.
std::string CookieDomain(const std::string& strDomain);

// The URL as WebKit's cookie calls take it: one without a scheme gets
// "http://" in front.
std::string CookieStoreUrl(const std::string& strUrl);

class CCefCookieMgr {
 public:
  // A session cookie for the URL's host and its subdomains (CookieDomain),
  // path "/", neither secure nor HttpOnly. False for an empty or unparsable URL or when there is no store.
  static bool SetCookie(const std::string& strUrl, const std::string& strKeyName, const std::string& strValue);
  // As SetCookie with the cookie's domain (the URL's host when empty), path
  // and flags given.
  static bool SetCookieEx(const std::string& strUrl, const std::string& strKeyName, const std::string& strValue,
                          const std::string& strCookieDomain, const std::string& strPath, bool nHttpOnly,
                          bool nSecur);
  // Deletes the cookies of that name which the URL would be sent.
  static bool DeleteCookie(const std::string& strUrl, const std::string& strKeyName);
  // Answers a renderer's read: the first cookie of that name among the
  // URL's (HttpOnly ones included) goes into the cookie record, then the
  // answer semaphore that the renderer made under strTag (ChannelNames.h)
  // is posted once, also when nothing matched. False, nothing posted, when
  // that semaphore cannot be opened as the renderer's.
  static bool GetCookie(const std::string& strUrl, const std::string& strKeyName, const std::string& strTag);
  // Answers a renderer's set or clear: opens the answer semaphore that the
  // renderer made under strTag now and posts it once the store has carried
  // out every call asked for so far, that one included. Nothing is posted
  // when that semaphore cannot be opened as the renderer's.
  static void AnswerWhenDone(const std::string& strTag);
};
