/*
 * Hooks the default script world, so that whenever a frame's window object is cleared, a frame in
 * scope gets the page object anew.
 */
#include <webkit2/webkit-web-extension.h>

#include "CefV8HandlerEx.h"
#include "PageObject.h"
#include "SimpleApp.h"
#include "ZelqExtension.h"

namespace {

void OnWindowObjectCleared(WebKitScriptWorld* pWorld, WebKitWebPage* pPage, WebKitFrame* pFrame, gpointer pApp) {
  auto* self = static_cast<SimpleApp*>(pApp);
  JSCContext* pContext = webkit_frame_get_js_context_for_script_world(pFrame, pWorld);
  if (FrameInScope(webkit_frame_get_uri(pFrame), pContext, RendererPageScope())) {
    // Must come before the install, which reads m_pCefV8Handler: the first frame in scope creates
    // it here.
    self->OnPageCreated();
    InstallPageObject(pContext, webkit_web_page_get_id(pPage), self->m_pCefV8Handler);
  }
  // The context getter hands over a reference, dropped here.
  g_object_unref(pContext);
}

}  // namespace

void SimpleApp::OnWebKitInitialized() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), this);
}

void SimpleApp::OnPageCreated() {
  if (m_pCefV8Handler == nullptr) m_pCefV8Handler = new CefV8HandlerEx(RendererProgramFolder());
}
