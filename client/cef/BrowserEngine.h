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

// The browser process runs no GL: its windows draw with Cairo, the pages
// are drawn on the CPU in the web processes. Left alone, GTK probes GLX
// when it opens the display and WebKit opens an EGL display with its first
// settings object, whatever the acceleration policy; on a desktop without
// a GPU driver either loads Mesa's software renderer with LLVM, whose
// threads still ran while the process's exit tore LLVM down.
// KeepGLOutOfTheBrowserProcess is called before GTK starts, while the
// process has no other thread (once the start holds the lock, and before a
// dialog of a start that ends early): it sets GDK_GL=disable (read once by
// gtk_init) and gives GL's dispatch library no EGL driver (read once, at
// the first EGL call); a second call changes nothing. GiveBackGLEnvironment
// takes both back, as the user had them, before anything the client starts
// can inherit them: BrowserEngineInitialize calls it once WebKit has made
// its probe, and that dialog once GTK is up.
void KeepGLOutOfTheBrowserProcess();
void GiveBackGLEnvironment();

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
