// The handler's load callbacks: failed loads, the main frame sent once to
// an https resource that its certificate kept from loading, and a page
// whose web process ended loaded again.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>
#include <string>

#include "DetailedLog.h"
#include "LoadErrorText.h"
#include "SimpleHandler.h"

namespace {

constexpr const char* kRetriedKey = "harbrow-cert-retried";
// The URI of the page the view shows (its last committed load), and when
// its web process last ended (monotonic microseconds).
constexpr const char* kShownKey = "harbrow-shown-uri";
constexpr const char* kProcessEndedKey = "harbrow-process-ended-at";
// A web process that ends again within this time of the last end is not
// followed by another load: the client's own page says so.
constexpr gint64 kProcessEndsAgainUs = 30 * G_USEC_PER_SEC;

// The URLs the view's current page has already been sent to for a
// certificate error. A retry that fails again commits no page, so the set
// lives until a page loads: a broken certificate is tried once, not in a
// loop.
std::set<std::string>& Retried(WebKitWebView* pView) {
  auto* pSet = static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(pView), kRetriedKey));
  if (pSet == nullptr) {
    pSet = new std::set<std::string>;
    g_object_set_data_full(G_OBJECT(pView), kRetriedKey, pSet,
                           [](gpointer p) { delete static_cast<std::set<std::string>*>(p); });
  }
  return *pSet;
}

gboolean OnLoadFailed(WebKitWebView* pView, WebKitLoadEvent, gchar* pszUri, GError* pError, gpointer pThis) {
  return static_cast<SimpleHandler*>(pThis)->OnLoadError(pView, pszUri != nullptr ? pszUri : "", pError);
}

// Refused, and no dialog: the failure goes on to "load-failed".
gboolean OnLoadFailedWithTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  return FALSE;
}

void OnLoadChanged(WebKitWebView* pView, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) {
    const char* pszUri = webkit_web_view_get_uri(pView);
    printf("OnLoadStart %s\n", pszUri != nullptr ? pszUri : "");
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Retried(pView).clear();
  const char* pszUri = webkit_web_view_get_uri(pView);
  g_object_set_data_full(G_OBJECT(pView), kShownKey, g_strdup(pszUri != nullptr ? pszUri : ""), g_free);
}

const char* TerminationName(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "超出内存限制";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "被客户端结束";
  }
  return "结束";
}

// The view's web process ended (a crash, a kill): the page it showed is
// loaded again in a new one, once; an end again soon after shows the
// client's own page with a link to load it again. Without a page shown yet,
// the load it was making is the page.
void OnWebProcessTerminated(WebKitWebView* pView, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* pszShown = static_cast<const char*>(g_object_get_data(G_OBJECT(pView), kShownKey));
  const char* pszAsked = webkit_web_view_get_uri(pView);
  const std::string strUri = pszShown != nullptr && pszShown[0] != '\0' ? pszShown
                             : pszAsked != nullptr                      ? pszAsked
                                                                        : "";
  const gint64 nNow = g_get_monotonic_time();
  const auto* pLastEnd = static_cast<const gint64*>(g_object_get_data(G_OBJECT(pView), kProcessEndedKey));
  const bool bAgain = pLastEnd != nullptr && nNow - *pLastEnd < kProcessEndsAgainUs;
  g_object_set_data_full(G_OBJECT(pView), kProcessEndedKey, g_memdup2(&nNow, sizeof(nNow)), g_free);
  printf("OnWebProcessTerminated %s\n", TerminationName(reason));
  if (strUri.empty()) {
    FLOW_LOG(LOG_ERROR, "页面进程结束（%s），没有可重新加载的页面", TerminationName(reason));
    return;
  }
  if (bAgain) {
    FLOW_LOG(LOG_ERROR, "页面进程在%d秒内再次结束（%s），显示错误页: %s",
             static_cast<int>(kProcessEndsAgainUs / G_USEC_PER_SEC), TerminationName(reason), strUri.c_str());
    webkit_web_view_load_alternate_html(pView, ProcessEndedPage(strUri).c_str(), strUri.c_str(), nullptr);
    return;
  }
  FLOW_LOG(LOG_ERROR, "页面进程结束（%s），重新加载页面: %s", TerminationName(reason), strUri.c_str());
  webkit_web_view_load_uri(pView, strUri.c_str());
}

void OnResourceTlsFailed(WebKitWebResource* pResource, GTlsCertificate*, GTlsCertificateFlags flags, gpointer pView) {
  SimpleHandler* pHandler = SimpleHandler::GetInstance();
  const char* pszUri = webkit_web_resource_get_uri(pResource);
  if (pHandler != nullptr && pszUri != nullptr)
    pHandler->OnResourceLoadComplete(static_cast<WebKitWebView*>(pView), pszUri, CertErrorCode(flags));
}

void OnResourceLoadStarted(WebKitWebView* pView, WebKitWebResource* pResource, WebKitURIRequest*, gpointer) {
  g_signal_connect_object(pResource, "failed-with-tls-errors", G_CALLBACK(OnResourceTlsFailed), pView,
                          static_cast<GConnectFlags>(0));
}

}  // namespace

void SimpleHandler::ConnectLoadSignals(WebKitWebView* pView) {
  g_signal_connect(pView, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(pView, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors), this);
  g_signal_connect(pView, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(pView, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
  g_signal_connect(pView, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
}

bool SimpleHandler::IsChromeRuntimeEnabled() {
  printf("IsChromeRuntimeEnabled\n");
  return true;
}

bool SimpleHandler::OnLoadError(WebKitWebView* pView, const std::string& strFailedUrl, const GError* pError) {
  printf("OnLoadError\n");
  const int nCode = LoadErrorCode(pError);
  if (IsChromeRuntimeEnabled() || nCode == -3) return false;
  const std::string strPage = LoadFailedPage(strFailedUrl, pError != nullptr ? pError->message : "", nCode);
  webkit_web_view_load_uri(pView, GetDataURI(strPage, "text/html").c_str());
  return true;
}

void SimpleHandler::OnResourceLoadComplete(WebKitWebView* pView, const std::string& strUrl, int nErrorCode) {
  if (nErrorCode != -200 && nErrorCode != -201 && nErrorCode != -202) return;
  if (strUrl.compare(0, 5, "https") != 0) return;
  if (!Retried(pView).insert(strUrl).second) return;
  printf("证书错误\n");
  const std::string strScript = "window.location.href = " + JsSingleQuoted(strUrl) + ";";
  webkit_web_view_evaluate_javascript(pView, strScript.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void SimpleHandler::LoadErrorPage(WebKitWebView* pView, const std::string& failed_url, int error_code,
                                  const std::string& error_text) {
  if (error_code != -200 && error_code != -201 && error_code != -202) return;
  const std::string strPage = CertificateErrorPage(failed_url, error_code, error_text);
  webkit_web_view_load_uri(pView, GetDataURI(strPage, "text/html").c_str());
}
