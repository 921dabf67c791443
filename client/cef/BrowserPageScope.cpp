/*
 * Holds one scope for the browser process and pushes it outward. PageScopeAttachContext has to
 * come first: it starts the scope afresh, so whatever was added earlier is lost. After that each
 * addition changes g_scope and goes through Publish, which messages the running extensions and
 * then resets the list of each open view. The signal handler builds its start data from the same
 * g_scope.
 */
#include "BrowserPageScope.h"

#include <webkit2/webkit2.h>

#include <vector>

#include "BrowserProcess.h"
#include "ChannelNames.h"
#include "PageScope.h"
#include "SimpleHandler.h"
#include "TestHooks.h"

namespace {

WebKitWebContext* g_pContext = nullptr;
std::string g_strProgramFolder;
PageScope g_scope;

void OnInitializeWebExtensions(WebKitWebContext* pContext, gpointer) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", kStartDataProgramFolder, g_variant_new_string(g_strProgramFolder.c_str()));
  g_variant_builder_add(&builder, "{sv}", kStartDataChannelTag, g_variant_new_string(ChannelTag().c_str()));
  g_variant_builder_add(&builder, "{sv}", kStartDataPageScope, g_variant_new_string(g_scope.Serialize().c_str()));
  if (!BrowserIdentityLeftOutForTest()) {
    // The start time goes along because the system can give the same pid to another process later.
    const ProcessIdentity self = ThisProcessIdentity();
    g_variant_builder_add(&builder, "{sv}", kStartDataBrowserPid, g_variant_new_int32(self.nPid));
    g_variant_builder_add(&builder, "{sv}", kStartDataBrowserStart, g_variant_new_uint64(self.nStartTicks));
  }
  webkit_web_context_set_web_extensions_initialization_user_data(pContext, g_variant_builder_end(&builder));
}

void Publish() {
  if (g_pContext == nullptr) return;
  webkit_web_context_send_message_to_all_extensions(
      g_pContext, webkit_user_message_new(kPageScopeMessage, g_variant_new_string(g_scope.Serialize().c_str())));
  // The extensions have been told by now; without a handler only the views are passed over.
  SimpleHandler* pHandler = SimpleHandler::GetInstance();
  if (pHandler == nullptr) return;
  for (int i = 0; i < pHandler->GetBrowserCount(); ++i) {
    WebKitWebView* pView = pHandler->GetBrowser(i);
    if (pView != nullptr) PageScopeApplyToView(pView);
  }
}

}  // namespace

void PageScopeAttachContext(WebKitWebContext* pContext, const std::string& strProgramFolder) {
  g_pContext = pContext;
  g_strProgramFolder = strProgramFolder;
  g_scope = PageScope();
  g_scope.AddFolder(strProgramFolder);
  g_signal_connect(pContext, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), nullptr);
}

void PageScopeAddBank(const CBank& bank) {
  g_scope.AddBank(bank);
  Publish();
}

void PageScopeAddStartUrl(const std::string& strUrl) {
  if (strUrl.empty()) return;
  g_scope.AddUrl(strUrl);
  Publish();
}

void PageScopeApplyToView(WebKitWebView* pView) {
  const std::vector<std::string> vecPatterns = g_scope.CorsAllowlist();
  std::vector<const char*> vecList;
  // These pointers borrow the text of vecPatterns, which must stay unchanged until the call below
  // has returned.
  for (const std::string& strPattern : vecPatterns) vecList.push_back(strPattern.c_str());
  vecList.push_back(nullptr);
  // A call replaces the view's former list, so the whole list is given each time; with no
  // patterns, null leaves the view without one.
  webkit_web_view_set_cors_allowlist(pView, vecPatterns.empty() ? nullptr : vecList.data());
}
