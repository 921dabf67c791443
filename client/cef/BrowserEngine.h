#pragma once
// The browser engine of the browser process: one WebKit web context and one
// settings object shared by every view, and the message loop (the GTK main
// loop on the main thread).

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
class SimpleApp;

struct BrowserEngineSettings {
  std::string strProgramFolder;   // absolute; the user's files
  std::string strInstalledFolder; // absolute; web extensions live below it
  std::string strCachePath;       // website data and cache
  std::string strUserAgent;
};

// The fixed user agent with the build's processor name.
std::string DefaultUserAgent();

// Creates the context and the settings; the application fixes the settings
// (its command-line switches) before any view exists.
bool BrowserEngineInitialize(const BrowserEngineSettings& settings, SimpleApp* pApp);
void BrowserEngineShutdown();

WebKitWebContext* BrowserEngineContext();
WebKitSettings* BrowserEngineSettingsObject();

// Folder below the installed folder from which renderers load the extension.
constexpr const char* kWebExtensionFolder = "webext";

// Runs the GTK main loop until QuitMessageLoop; returns at once when the
// loop was asked to end before it started.
void RunMessageLoop();
void QuitMessageLoop();
