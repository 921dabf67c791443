#include "SimpleApp.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "SimpleHandler.h"

// Of the browser switches only media streams and file-URL access have a
// WebKit setting; the others have no counterpart in this engine (see
// README). Web security stays on: the bank's own origins are exempt from
// CORS checks through each view's allow-list (BrowserPageScope), and file
// pages may read files but not every origin.
void SimpleApp::OnBeforeCommandLineProcessing(WebKitSettings* pSettings) {
  printf("OnBeforeCommandLineProcessing\n");
  webkit_settings_set_allow_file_access_from_file_urls(pSettings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(pSettings, FALSE);
  webkit_settings_set_enable_media_stream(pSettings, TRUE);
  // DevTools are reachable from every view (left Ctrl+Shift+F12); the debug
  // switch only governs F12 and the context menu.
  webkit_settings_set_enable_developer_extras(pSettings, TRUE);
}

SimpleHandler* SimpleApp::GetDefaultClient() { return SimpleHandler::GetInstance(); }
