// The client's web-process extension: WebKit loads it into every renderer
// of harbrow, where it plays the application object's renderer part.

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "ConsoleLog.h"
#include "SimpleApp.h"
#include "ZelqExtension.h"

namespace {

SimpleApp g_app;
std::string g_strProgramFolder;

}  // namespace

const std::string& RendererProgramFolder() { return g_strProgramFolder; }

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* pExtension, const GVariant* pUserData) {
  const char* pszFolder = nullptr;
  GVariant* pData = const_cast<GVariant*>(pUserData);
  if (pData != nullptr && g_variant_is_of_type(pData, G_VARIANT_TYPE_VARDICT))
    g_variant_lookup(pData, "program-folder", "&s", &pszFolder);
  if (pszFolder != nullptr) g_strProgramFolder = pszFolder;
  g_app.OnWebKitInitialized();
  ConsoleLogAttach(pExtension);
}
