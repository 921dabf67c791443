#include "CefCookieMgr.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <semaphore.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <regex>

#include "BrowserEngine.h"
#include "ChannelNames.h"
#include "CookieVisitor.h"
#include "DetailedLog.h"
#include "ShareMemory.h"

namespace {

// The store's calls complete out of order; the pages expect a read or a
// delete to see the set that went before it. One call at a time, in the
// order the requests came, each started when the one before has finished.
typedef std::function<void(std::function<void()> fnDone)> StoreCall;
std::deque<StoreCall> g_queue;
bool g_bRunning = false;

void RunNext() {
  if (g_bRunning || g_queue.empty()) return;
  g_bRunning = true;
  StoreCall call = std::move(g_queue.front());
  g_queue.pop_front();
  call([] {
    g_bRunning = false;
    RunNext();
  });
}

void Enqueue(StoreCall call) {
  g_queue.push_back(std::move(call));
  RunNext();
}

WebKitCookieManager* CookieManager() {
  WebKitWebContext* pContext = BrowserEngineContext();
  if (pContext == nullptr) return nullptr;
  WebKitWebsiteDataManager* pData = webkit_web_context_get_website_data_manager(pContext);
  return pData != nullptr ? webkit_website_data_manager_get_cookie_manager(pData) : nullptr;
}

struct PendingCall {
  std::string strUrl;
  std::string strName;
  std::function<void()> fnDone;
  int nOpen = 0;  // deletions still running
};

// The URL travels with each call for its failure line.
void OnCookieAdded(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pCall = static_cast<PendingCall*>(pData);
  GError* pError = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(pSource), pResult, &pError)) {
    FLOW_LOG(LOG_ERROR, "SetCookie %s failed.", pCall->strUrl.c_str());
    g_clear_error(&pError);
  }
  pCall->fnDone();
  delete pCall;
}

void OnCookieDeleted(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pCall = static_cast<PendingCall*>(pData);
  webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(pSource), pResult, nullptr);
  if (--pCall->nOpen > 0) return;
  pCall->fnDone();
  delete pCall;
}

void OnCookiesToDelete(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pCall = static_cast<PendingCall*>(pData);
  WebKitCookieManager* pManager = WEBKIT_COOKIE_MANAGER(pSource);
  GError* pError = nullptr;
  GList* pCookies = webkit_cookie_manager_get_cookies_finish(pManager, pResult, &pError);
  if (pError != nullptr) {
    FLOW_LOG(LOG_ERROR, "DeleteCookies %s failed.", pCall->strUrl.c_str());
    g_clear_error(&pError);
  }
  pCall->nOpen = 1;  // held until every deletion has been started
  for (GList* it = pCookies; it != nullptr; it = it->next) {
    auto* pCookie = static_cast<SoupCookie*>(it->data);
    if (pCall->strName != soup_cookie_get_name(pCookie)) continue;
    ++pCall->nOpen;
    webkit_cookie_manager_delete_cookie(pManager, pCookie, nullptr, OnCookieDeleted, pCall);
  }
  g_list_free_full(pCookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  if (--pCall->nOpen > 0) return;
  pCall->fnDone();
  delete pCall;
}

}  // namespace

bool ParseURL(const std::string& url, std::string& domain, std::string& object) {
  static const std::regex pattern("^((https?)://)?([^:/]+)(:(\\d+))?(/.*)?$");
  std::smatch match;
  if (!std::regex_match(url, match, pattern)) return false;
  domain = match[3].str();
  object = match[6].str();
  return true;
}

std::string CookieDomain(const std::string& strDomain) {
  // A host that has no parent domain to share (an IP address, a name of one
  // label such as "localhost") keeps the cookie to itself.
  if (strDomain.empty() || strDomain[0] == '.' || strDomain.find('.') == std::string::npos ||
      g_hostname_is_ip_address(strDomain.c_str()))
    return strDomain;
  return "." + strDomain;
}

std::string CookieStoreUrl(const std::string& strUrl) {
  return strUrl.find("://") == std::string::npos ? "http://" + strUrl : strUrl;
}

bool CCefCookieMgr::SetCookie(const std::string& strUrl, const std::string& strKeyName, const std::string& strValue) {
  return SetCookieEx(strUrl, strKeyName, strValue, "", "/", false, false);
}

bool CCefCookieMgr::SetCookieEx(const std::string& strUrl, const std::string& strKeyName, const std::string& strValue,
                                const std::string& strCookieDomain, const std::string& strPath, bool nHttpOnly,
                                bool nSecur) {
  if (strUrl.empty()) {
    printf("url is empty\n");
    return false;
  }
  std::string strHost, strObject;
  if (!ParseURL(strUrl, strHost, strObject)) return false;
  WebKitCookieManager* pManager = CookieManager();
  if (pManager == nullptr) return false;
  // No expiry: the cookie lives for the browsing session.
  const std::string strDomain = CookieDomain(strCookieDomain.empty() ? strHost : strCookieDomain);
  SoupCookie* pCookie = soup_cookie_new(strKeyName.c_str(), strValue.c_str(), strDomain.c_str(), strPath.c_str(), -1);
  soup_cookie_set_http_only(pCookie, nHttpOnly);
  soup_cookie_set_secure(pCookie, nSecur);
  Enqueue([pManager, pCookie, strUrl](std::function<void()> fnDone) {
    webkit_cookie_manager_add_cookie(pManager, pCookie, nullptr, OnCookieAdded,
                                     new PendingCall{strUrl, "", std::move(fnDone)});
    soup_cookie_free(pCookie);
  });
  return true;
}

bool CCefCookieMgr::DeleteCookie(const std::string& strUrl, const std::string& strKeyName) {
  if (strUrl.empty() || strKeyName.empty()) {
    FLOW_LOG(LOG_ERROR, "URL IsEmpty");
    return false;
  }
  WebKitCookieManager* pManager = CookieManager();
  if (pManager == nullptr) return false;
  Enqueue([pManager, strUrl, strKeyName](std::function<void()> fnDone) {
    webkit_cookie_manager_get_cookies(pManager, CookieStoreUrl(strUrl).c_str(), nullptr, OnCookiesToDelete,
                                      new PendingCall{strUrl, strKeyName, std::move(fnDone)});
  });
  return true;
}

bool CCefCookieMgr::GetCookie(const std::string& strUrl, const std::string& strKeyName, const std::string& strTag) {
  // Opened now, while the renderer waits on it; a request that cannot be
  // carried out is answered at once rather than left to the renderer's
  // time-out.
  auto* pVisitor = new CCookieVisitor(strKeyName, strTag);
  if (!pVisitor->IsOpen()) {
    delete pVisitor;
    return false;
  }
  if (strUrl.empty() || strKeyName.empty()) {
    FLOW_LOG(LOG_ERROR, "URL IsEmpty");
    pVisitor->Answer(nullptr);
    delete pVisitor;
    return false;
  }
  WebKitCookieManager* pManager = CookieManager();
  if (pManager == nullptr) {
    FLOW_LOG(LOG_ERROR, "cefCookieManager == NULL");
    pVisitor->Answer(nullptr);
    delete pVisitor;
    return false;
  }
  Enqueue([pManager, pVisitor, strUrl](std::function<void()> fnDone) {
    pVisitor->SetDone(std::move(fnDone));
    webkit_cookie_manager_get_cookies(pManager, CookieStoreUrl(strUrl).c_str(), nullptr, CCookieVisitor::OnCookies,
                                      pVisitor);
  });
  return true;
}

void CCefCookieMgr::AnswerWhenDone(const std::string& strTag) {
  // Opened, never made: the renderer makes it before it sends its signal
  // and removes it when its wait is over.
  auto pAnswer = std::make_shared<AnswerSemaphore>();
  std::string strError;
  if (!pAnswer->Open(sharememory::kGetCookieSem, strTag, strError)) {
    FLOW_LOG(LOG_ERROR, "sem_open failed2: %s", strError.c_str());
    return;
  }
  Enqueue([pAnswer](std::function<void()> fnDone) {
    sem_post(pAnswer->Get());
    pAnswer->Close();
    fnDone();
  });
}
