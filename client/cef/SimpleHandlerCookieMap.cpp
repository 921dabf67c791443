// Back to the login page: the cookies of the pages' store all go. WebKit
// keeps the cookies that servers set in its own jar, so there is no map of
// the handler's own to empty.

#include <webkit2/webkit2.h>

#include "BrowserEngine.h"
#include "DetailedLog.h"
#include "SimpleHandler.h"

void SimpleHandler::ClearCookieMap() {
  FLOW_LOG(LOG_INFO, "清理本地静态页面cookie");
  WebKitWebContext* pContext = BrowserEngineContext();
  if (pContext == nullptr) return;
  webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(pContext),
                                    WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, nullptr, nullptr);
}
