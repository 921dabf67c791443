// The handler's load callbacks: failed loads, and the main frame sent once
// to an https resource that its certificate kept from loading.

#include <webkit2/webkit2.h>

#include <cstdio>
#include <set>
#include <string>

#include "LoadErrorText.h"
#include "SimpleHandler.h"

namespace {

constexpr const char* kRetriedKey = "harbrow-cert-retried";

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
  if (event == WEBKIT_LOAD_COMMITTED) Retried(pView).clear();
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
