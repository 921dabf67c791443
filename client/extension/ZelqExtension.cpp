// The client's web-process extension: WebKit loads it into every renderer
// of harbrow, where it plays the application object's renderer part.

#include "ZelqExtension.h"

#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "BrowserPageScope.h"
#include "BrowserProcess.h"
#include "ChannelNames.h"
#include "ConsoleLog.h"
#include "PageScope.h"
#include "SimpleApp.h"

namespace {

SimpleApp g_app;
std::string g_strProgramFolder;
PageScope g_scope;

void OnPageCreated(WebKitWebExtension*, WebKitWebPage*, gpointer) { g_app.OnPageCreated(); }

gboolean OnUserMessage(WebKitWebExtension*, WebKitUserMessage* pMessage, gpointer) {
  if (strcmp(webkit_user_message_get_name(pMessage), kPageScopeMessage) != 0) return FALSE;
  GVariant* pParams = webkit_user_message_get_parameters(pMessage);
  if (pParams != nullptr && g_variant_is_of_type(pParams, G_VARIANT_TYPE_STRING))
    g_scope = PageScope::Parse(g_variant_get_string(pParams, nullptr));
  return TRUE;
}

}  // namespace

const std::string& RendererProgramFolder() { return g_strProgramFolder; }
const PageScope& RendererPageScope() { return g_scope; }

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* pExtension,
                                                                               const GVariant* pUserData) {
  const char* pszFolder = nullptr;
  const char* pszScope = nullptr;
  const char* pszTag = nullptr;
  ProcessIdentity browser;
  GVariant* pData = const_cast<GVariant*>(pUserData);
  if (pData != nullptr && g_variant_is_of_type(pData, G_VARIANT_TYPE_VARDICT)) {
    g_variant_lookup(pData, kStartDataProgramFolder, "&s", &pszFolder);
    g_variant_lookup(pData, kStartDataPageScope, "&s", &pszScope);
    g_variant_lookup(pData, kStartDataChannelTag, "&s", &pszTag);
    gint32 nPid = 0;
    guint64 nStart = 0;
    if (g_variant_lookup(pData, kStartDataBrowserPid, "i", &nPid) &&
        g_variant_lookup(pData, kStartDataBrowserStart, "t", &nStart)) {
      browser.nPid = nPid;
      browser.nStartTicks = nStart;
    }
  }
  // The browser process as it handed itself over, not this process's
  // parent: by now that may be gone already, and the parent of whatever
  // outlives it is init or a subreaper. A browser process of an earlier
  // version (this extension replaced by an upgrade while it runs) hands
  // over nothing: its web processes are its own children, so the parent
  // as it stands now is the best there is.
  if (browser.nPid == 0 && getppid() != 1) browser = IdentityOf(getppid());
  RecordBrowserProcess(browser);
  // The browser process's semaphore names, before the page object opens any.
  if (pszTag != nullptr) SetChannelTag(pszTag);
  if (pszFolder != nullptr) g_strProgramFolder = pszFolder;
  if (pszScope != nullptr) g_scope = PageScope::Parse(pszScope);
  g_signal_connect(pExtension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(pExtension, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
  g_app.OnWebKitInitialized();
  ConsoleLogAttach(pExtension);
}
