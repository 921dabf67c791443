#include "CookieVisitor.h"

#include <errno.h>
#include <fcntl.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "CookieText.h"
#include "DetailedLog.h"
#include "ShareMemory.h"

namespace {

// One attachment of the cookie record for every read of the process: the
// records have no detach-only call, and a visitor per read must not leave
// a mapping behind.
CShareMemory& CookieRecord() {
  static CShareMemory* s_pRecord = [] {
    auto* pRecord = new CShareMemory;
    pRecord->InitCookieInfoShareMemory();
    return pRecord;
  }();
  return *s_pRecord;
}

}  // namespace

CCookieVisitor::CCookieVisitor(const std::string& strKey, const std::string& strTag)
    : m_strKey(strKey), m_strGetCookieSemName(sharememory::kGetCookieSem) {
  CookieRecord();
  std::string strError;
  if (!m_answer.Open(m_strGetCookieSemName.c_str(), strTag, strError)) {
    fprintf(stderr, "sem_open failed2: %s\n", strError.c_str());
    FLOW_LOG(LOG_ERROR, "sem_open failed2: %s", strError.c_str());
  }
}

CCookieVisitor::~CCookieVisitor() {
  if (m_answer.IsOpen() && !m_bPosted) sem_post(m_answer.Get());
}

void CCookieVisitor::Answer(GList* pCookies) {
  for (GList* it = pCookies; it != nullptr; it = it->next) {
    auto* pCookie = static_cast<SoupCookie*>(it->data);
    if (m_strKey != soup_cookie_get_name(pCookie)) continue;
    COOKIE_INFO_MEMORY record;
    memset(&record, 0, sizeof(record));
    CookieRecord().GetShareMemoryCookieInfo(record);
    memset(record.szValue, 0, sizeof(record.szValue));
    const std::string strValue = Utf8Prefix(soup_cookie_get_value(pCookie), kMaxCookieValue);
    memcpy(record.szValue, strValue.data(), strValue.size());
    CookieRecord().WriteShareMemoryCookieInfo(record);
    break;
  }
  if (m_answer.IsOpen() && !m_bPosted) sem_post(m_answer.Get());
  m_bPosted = true;
}

void CCookieVisitor::OnCookies(GObject* pSource, GAsyncResult* pResult, void* pData) {
  auto* pVisitor = static_cast<CCookieVisitor*>(pData);
  GError* pError = nullptr;
  GList* pCookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(pSource), pResult, &pError);
  if (pError != nullptr) {
    FLOW_LOG(LOG_ERROR, "GetCookie: the cookie store failed: %s", pError->message);
    g_clear_error(&pError);
  }
  pVisitor->Answer(pCookies);
  g_list_free_full(pCookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  std::function<void()> fnDone = std::move(pVisitor->m_fnDone);
  delete pVisitor;
  if (fnDone) fnDone();
}
