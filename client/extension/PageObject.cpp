/*
 * Gives a page's JavaScript a global object "zelq" whose functions end in the native handler.
 * FrameInScope judges a frame by its document address; InstallPageObject does not ask it, so the
 * caller has to do so first. A page's call runs through the script wrapper into CallNative, then
 * to Execute, and returns as a string, a boolean or undefined.
 */
#include "PageObject.h"

#include <jsc/jsc.h>

#include <string>

#include "CefV8HandlerEx.h"
#include "PageScope.h"
#include "ZelqFunctions.h"

namespace {

// What one native function needs to know when called. It belongs to that function and is deleted
// with it; the handler is only pointed to and has to outlive it.
struct NativeCall {
  CefV8HandlerEx* pHandler;
  const char* pszName;
  uint64_t nPageId;
};

// The first document up the parent or opener chain that is not an about:
// document; empty when the chain crosses an origin it may not read.
const char* const kCreatorUrlScript =
    "(function(){var w=window;for(var i=0;i<64;i++){var h;"
    "try{h=String(w.location.href);}catch(e){return '';}"
    "if(h!==''&&h.indexOf('about:')!==0)return h;"
    "var p=(w.parent&&w.parent!==w)?w.parent:w.opener;if(!p)return '';w=p;}return '';})()";

// 11 and 12 are the lengths of the two prefixes, so "about:blank#top" counts as well.
bool IsAboutDocument(const std::string& strUri) {
  return strUri.empty() || strUri.compare(0, 11, "about:blank") == 0 || strUri.compare(0, 12, "about:srcdoc") == 0;
}

JSCValue* CallNative(GPtrArray* pArguments, gpointer pData) {
  const auto* pCall = static_cast<const NativeCall*>(pData);
  CefV8ValueList arguments;
  for (guint i = 0; pArguments != nullptr && i < pArguments->len; ++i) {
    JSCValue* pValue = JSC_VALUE(g_ptr_array_index(pArguments, i));
    if (jsc_value_is_string(pValue)) {
      char* pszText = jsc_value_to_string(pValue);
      arguments.push_back(CefV8Argument::Text(pszText != nullptr ? pszText : ""));
      g_free(pszText);
    } else {
      // Values other than strings keep their place as Other, so the positions of later arguments
      // do not shift.
      arguments.push_back(CefV8Argument::Other());
    }
  }
  CefV8ReturnValue retval;
  if (pCall->pHandler != nullptr) pCall->pHandler->Execute(pCall->pszName, pCall->nPageId, arguments, retval);
  JSCContext* pContext = jsc_context_get_current();
  switch (retval.eKind) {
    case CefV8ReturnValue::kString:
      return jsc_value_new_string(pContext, retval.strText.c_str());
    case CefV8ReturnValue::kBool:
      return jsc_value_new_boolean(pContext, retval.bValue);
    default:
      return jsc_value_new_undefined(pContext);
  }
}

// An entry "f" with the parameters "a,b" becomes zelq.f=function(a,b){return n.f(a,b);}; where n
// is the object of native functions, reachable only inside the closure. Arguments beyond the
// listed ones are dropped.
std::string WrapperScript() {
  std::string strScript = "(function(n){var zelq={};";
  for (size_t i = 0; i < kZelqFunctionCount; ++i) {
    const ZelqFunction& fn = kZelqFunctions[i];
    strScript += std::string("zelq.") + fn.pszName + "=function(" + fn.pszParams + "){return n." + fn.pszName + "(" +
                 fn.pszParams + ");};";
  }
  strScript += "return zelq;})";
  return strScript;
}

}  // namespace

bool FrameInScope(const char* pszUri, JSCContext* pContext, const PageScope& scope) {
  std::string strUri = pszUri != nullptr ? pszUri : "";
  // An about: document has no address of its own to judge, so the one found up its parent or
  // opener chain stands in for it.
  if (IsAboutDocument(strUri)) {
    JSCValue* pCreator = jsc_context_evaluate(pContext, kCreatorUrlScript, -1);
    char* pszCreator = pCreator != nullptr ? jsc_value_to_string(pCreator) : nullptr;
    strUri = pszCreator != nullptr ? pszCreator : "";
    g_free(pszCreator);
    if (pCreator != nullptr) g_object_unref(pCreator);
    // An exception left by the script must not stay behind in the page's context.
    jsc_context_clear_exception(pContext);
    // Still empty means no readable creator was found, and the frame is refused.
    if (IsAboutDocument(strUri)) return false;
  }
  return scope.Allows(strUri);
}

void InstallPageObject(JSCContext* pContext, uint64_t nPageId, CefV8HandlerEx* pHandler) {
  JSCValue* pNatives = jsc_value_new_object(pContext, nullptr, nullptr);
  for (size_t i = 0; i < kZelqFunctionCount; ++i) {
    auto* pCall = new NativeCall{pHandler, kZelqFunctions[i].pszName, nPageId};
    // Variadic, so the arguments arrive as the single array CallNative expects. The lambda deletes
    // pCall once the function itself is released.
    JSCValue* pFunction = jsc_value_new_function_variadic(
        pContext, kZelqFunctions[i].pszName, G_CALLBACK(CallNative), pCall,
        [](gpointer p) { delete static_cast<NativeCall*>(p); }, JSC_TYPE_VALUE);
    jsc_value_object_set_property(pNatives, kZelqFunctions[i].pszName, pFunction);
    // The property holds its own reference, so the local one is given up.
    g_object_unref(pFunction);
  }
  const std::string strScript = WrapperScript();
  JSCValue* pMaker = jsc_context_evaluate(pContext, strScript.c_str(), -1);
  // Calls the wrapper with the natives as its one argument; G_TYPE_NONE ends the argument list.
  JSCValue* pZelq = jsc_value_function_call(pMaker, JSC_TYPE_VALUE, pNatives, G_TYPE_NONE);
  jsc_context_set_value(pContext, "zelq", pZelq);
  g_object_unref(pZelq);
  g_object_unref(pMaker);
  g_object_unref(pNatives);
}
