#include "SimpleApp.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "SimpleHandler.h"

// Of the browser switches only media streams have a WebKit setting; the
// others have no counterpart in this engine (see README). Web security and
// file-URL access keep the engine's defaults.
void SimpleApp::OnBeforeCommandLineProcessing(WebKitSettings* pSettings) {
  printf("OnBeforeCommandLineProcessing\n");
  webkit_settings_set_enable_media_stream(pSettings, TRUE);
  // DevTools are reachable from every view (left Ctrl+Shift+F12); the debug
  // switch only governs F12 and the context menu.
  webkit_settings_set_enable_developer_extras(pSettings, TRUE);
}

SimpleHandler* SimpleApp::GetDefaultClient() { return SimpleHandler::GetInstance(); }
