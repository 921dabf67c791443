#include "BrowserEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "BrowserPageScope.h"
#include "PathBarButtons.h"
#include "SimpleApp.h"

namespace {

WebKitWebContext* g_pContext = nullptr;
WebKitSettings* g_pSettings = nullptr;
bool g_bQuitRequested = false;

// What the browser process sets for itself alone, and the user's own values
// to give back.
struct OwnSetting {
  const char* pszName;
  const char* pszValue;
  std::optional<std::string> users;
};
OwnSetting g_ownSettings[] = {
    {"GDK_GL", "disable", std::nullopt},
    // libglvnd reads its EGL drivers from this list of files alone when it
    // is set; /dev/null names none, and nobody can put one there.
    {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", std::nullopt},
};
bool g_bOwnSettingsSet = false;
bool g_bOwnSettingsTaken = false;  // set once, never again

}  // namespace

std::string DefaultUserAgent() {
#if defined(__aarch64__)
  const char* pszCpu = "aarch64";
#else
  const char* pszCpu = "unknow";
#endif
  char szAgent[256] = {0};
  snprintf(szAgent, sizeof(szAgent),
           "Mozilla/5.0 (X11; Linux %s) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/114.0.5735.200 Safari/537.36 OXL/24.1.2.0",
           pszCpu);
  return szAgent;
}

void KeepGLOutOfTheBrowserProcess() {
  // Adding a variable may move the environment's array: done once, while no
  // other thread can be reading it.
  if (g_bOwnSettingsTaken) return;
  g_bOwnSettingsTaken = true;
  for (OwnSetting& setting : g_ownSettings) {
    const char* pszUsers = getenv(setting.pszName);
    if (pszUsers != nullptr) setting.users = pszUsers;
    setenv(setting.pszName, setting.pszValue, 1);
  }
  g_bOwnSettingsSet = true;
}

void GiveBackGLEnvironment() {
  if (!g_bOwnSettingsSet) return;
  g_bOwnSettingsSet = false;
  // Taking a variable out, or giving an existing one its old value, moves
  // no array: safe beside threads that read the environment.
  for (const OwnSetting& setting : g_ownSettings) {
    if (setting.users)
      setenv(setting.pszName, setting.users->c_str(), 1);
    else
      unsetenv(setting.pszName);
  }
}

bool BrowserEngineInitialize(const BrowserEngineSettings& settings, SimpleApp* pApp) {
  // Before any window: the engine's print dialog makes and destroys file
  // choosers of GTK's own, covered from the first as the client's are.
  KeepPathBarButtonsThroughLookUps();
  // WebKit opens its EGL display with its first settings object: made first,
  // so that the environment goes back before WebKit starts any process.
  g_pSettings = webkit_settings_new();
  GiveBackGLEnvironment();
  WebKitWebsiteDataManager* pData = webkit_website_data_manager_new(
      "base-cache-directory", settings.strCachePath.c_str(),
      "base-data-directory", settings.strCachePath.c_str(), nullptr);
  // Certificate errors are never accepted and nobody is asked.
  webkit_website_data_manager_set_tls_errors_policy(pData, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  g_pContext = webkit_web_context_new_with_website_data_manager(pData);
  g_object_unref(pData);

  const std::string& strInstalled =
      settings.strInstalledFolder.empty() ? settings.strProgramFolder : settings.strInstalledFolder;
  const std::string strExtensions = strInstalled + "/" + kWebExtensionFolder;
  webkit_web_context_set_web_extensions_directory(g_pContext, strExtensions.c_str());
  PageScopeAttachContext(g_pContext, settings.strProgramFolder);

  webkit_settings_set_user_agent(g_pSettings, settings.strUserAgent.c_str());
  // Pages are drawn on the CPU, with no GL in the web processes (and none in
  // this one: KeepGLOutOfTheBrowserProcess). WebKit
  // draws with GL in the web process itself, and on a desktop without a GPU
  // driver (a virtual machine) that is Mesa's LLVM-based software renderer,
  // whose threads (the compositor's, Skia's GPU workers, llvmpipe's) still
  // run while the web process's exit tears LLVM down: the web process then
  // crashes at the client's end, however it ends. WebGL would bring GL back.
  webkit_settings_set_hardware_acceleration_policy(g_pSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(g_pSettings, FALSE);
  if (pApp != nullptr) pApp->OnBeforeCommandLineProcessing(g_pSettings);
  if (pApp != nullptr) pApp->OnContextInitialized();
  return true;
}

void BrowserEngineShutdown() {
  if (g_pSettings != nullptr) g_object_unref(g_pSettings);
  g_pSettings = nullptr;
  if (g_pContext != nullptr) g_object_unref(g_pContext);
  g_pContext = nullptr;
}

WebKitWebContext* BrowserEngineContext() { return g_pContext; }
WebKitSettings* BrowserEngineSettingsObject() { return g_pSettings; }

void RunMessageLoop() {
  if (g_bQuitRequested) {
    g_bQuitRequested = false;
    return;
  }
  gtk_main();
}

void QuitMessageLoop() {
  if (gtk_main_level() > 0)
    gtk_main_quit();
  else
    g_bQuitRequested = true;
}
