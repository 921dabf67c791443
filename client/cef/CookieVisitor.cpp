#include "CookieVisitor.h"

#include <errno.h>
#include <fcntl.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "ChannelNames.h"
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

CCookieVisitor::CCookieVisitor(const std::string& strKey)
    : m_strKey(strKey), m_strGetCookieSemName(ChannelName(sharememory::kGetCookieSem)) {
  CookieRecord();
  // Opened, never made: the renderer makes it before it sends its request
  // and removes it when its wait is over, so a reader that gave up gets no
  // answer, and none is left behind for the next request.
  m_psemaphore = sem_open(m_strGetCookieSemName.c_str(), 0);
  if (m_psemaphore == SEM_FAILED) {
    const int nError = errno;
    fprintf(stderr, "sem_open failed2: %s\n", strerror(nError));
    FLOW_LOG(LOG_ERROR, "sem_open failed2: %s", strerror(nError));
  }
}

CCookieVisitor::~CCookieVisitor() {
  if (m_psemaphore == SEM_FAILED) return;
  if (!m_bPosted) sem_post(m_psemaphore);
  // The name is the renderer's to remove: woken, it may already have made
  // the one of its next request.
  sem_close(m_psemaphore);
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
  if (m_psemaphore != SEM_FAILED && !m_bPosted) sem_post(m_psemaphore);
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
