// The page's cookie functions (rows 9-11 of the page object): the request
// goes into the cookie record and the browser process carries it out on the
// pages' cookie store; each call waits up to 5 s for the browser process to
// answer that it has (a read, for the value in the record).

#include <cstdio>
#include <cstring>

#include "BrowserProcess.h"
#include "CefV8HandlerEx.h"
#include "ChannelNames.h"
#include "CookieText.h"
#include "DetailedLog.h"

namespace {

constexpr int kAnswerWaitSeconds = 5;

const std::string& Arg(const CefV8ValueList& arguments, size_t nIndex) { return arguments[nIndex].GetStringValue(); }

void CopyField(char* pszField, const std::string& strText, size_t nMaxBytes) {
  const std::string strCut = Utf8Prefix(strText, nMaxBytes);
  memcpy(pszField, strCut.data(), strCut.size());
}

COOKIE_INFO_MEMORY Request(const std::string& strUrl, const std::string& strKey, size_t nMaxBytes) {
  COOKIE_INFO_MEMORY record;
  memset(&record, 0, sizeof(record));
  CopyField(record.szUrlName, strUrl, nMaxBytes);
  CopyField(record.szKeyName, strKey, nMaxBytes);
  return record;
}

}  // namespace

// A set or a clear returns once the browser process has carried it out on
// the store: the page's next cookie request takes the one cookie record
// over, and whatever the page does next finds the store changed. The
// browser process answers from its main thread and never waits on a
// renderer, so blocking this one for a bounded time cannot dead-lock them.
bool CefV8HandlerEx::AskCookieStore(const char* pszName, const COOKIE_INFO_MEMORY& request) {
  m_sharememory.WriteShareMemoryCookieInfo(request);
  // A semaphore of this request's own; its tag goes with the signal.
  AnswerSemaphore answerSem;
  if (!answerSem.Create(m_strGetCookieSemName.c_str())) return false;
  if (send_message_to_dbus(pszName, answerSem.Tag().c_str(), "")) {
    // A signal does not shorten the wait: it goes on until the deadline, or
    // until the browser process is gone: one call after another would
    // otherwise add up past WebKit's 10 s for a web process to end after
    // its browser process.
    const BrowserWait end = WaitForBrowserPost(answerSem.Get(), kAnswerWaitSeconds * 1000, false);
    if (end != BrowserWait::kPosted)
      FLOW_LOG(LOG_ERROR, "%s: cookiesem wait %s", pszName,
               end == BrowserWait::kBrowserGone ? "ended, the browser process is gone" : "timed out");
  }
  answerSem.Close();
  return true;
}

void CefV8HandlerEx::ClearCookie(const char* pszName, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue&) {
  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_clearcookie arg is error");
    return;
  }
  const COOKIE_INFO_MEMORY request = Request(Arg(arguments, 0), Arg(arguments, 1), kMaxCookieRequestText);
  if (AskCookieStore(pszName, request)) return;
  // Without the answer semaphore the clear still goes, unawaited.
  FLOW_LOG(LOG_ERROR, "clearcookie: cookiesem open failed");
  send_message_to_dbus(pszName, "", "");
}

void CefV8HandlerEx::SetCookie(const char* pszName, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue&) {
  if (arguments.size() != 3) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_setcookie arg is error");
    return;
  }
  COOKIE_INFO_MEMORY request = Request(Arg(arguments, 0), Arg(arguments, 1), kMaxCookieValue);
  CopyField(request.szValue, Arg(arguments, 2), kMaxCookieValue);
  if (AskCookieStore(pszName, request)) return;
  FLOW_LOG(LOG_ERROR, "setcookie: cookiesem open failed");
  send_message_to_dbus(pszName, "", "");
}

void CefV8HandlerEx::GetCookie(const char* pszName, const CefV8ValueList& arguments, uint64_t,
                               CefV8ReturnValue& retval) {
  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_getcookie arg is error");
    return;
  }
  const COOKIE_INFO_MEMORY request = Request(Arg(arguments, 0), Arg(arguments, 1), kMaxCookieRequestText);
  printf("web vomu_cef_getcookie url:%s,key:%s\n", request.szUrlName, request.szKeyName);
  if (!AskCookieStore(pszName, request)) {
    FLOW_LOG(LOG_ERROR, "getcookiesem open failed1");
    return;
  }
  COOKIE_INFO_MEMORY answer;
  memset(&answer, 0, sizeof(answer));
  m_sharememory.GetShareMemoryCookieInfo(answer);
  retval.SetString(std::string(answer.szValue, strnlen(answer.szValue, kMaxCookieValue)));
}
