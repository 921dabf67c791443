#pragma once
// Browser-process side of the page object's scope: which documents the
// renderers give "zelq" and which origins skip the CORS checks. Kept from the
// bank list as loaded and from each start URL; every change reaches the
// running renderers and the open views at once, and later renderers get it
// in their start data.

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
class CBank;

// Called by the engine: the program folder counts as the bank's, and each new
// renderer gets the program folder and the scope as it is then.
void PageScopeAttachContext(WebKitWebContext* pContext, const std::string& strProgramFolder);

void PageScopeAddBank(const CBank& bank);
// A start URL from the command line or from "Activate"; call before loading it.
void PageScopeAddStartUrl(const std::string& strUrl);

// Gives a view the CORS allow-list of the bank's origins.
void PageScopeApplyToView(WebKitWebView* pView);

// Name of the message that carries the scope text to the renderers, and the
// start-data keys.
constexpr const char* kPageScopeMessage = "page-scope";
constexpr const char* kStartDataProgramFolder = "program-folder";
constexpr const char* kStartDataChannelTag = "channel-tag";
constexpr const char* kStartDataPageScope = "page-scope";
// The browser process itself (BrowserProcess.h): its pid ("i") and start
// time ("t"), so that a web process knows it whatever its own parent is.
constexpr const char* kStartDataBrowserPid = "browser-pid";
constexpr const char* kStartDataBrowserStart = "browser-start";
