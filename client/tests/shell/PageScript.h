/*
 * Turns WebKit's asynchronous script call into a blocking one: the finish callback fills a result
 * on the caller's stack, and its done flag ends the spin of the main context.
 */
#pragma once
// Runs an async function body in a page's main world while the main context
// spins; the result as text ("error: ..." when it threw).

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include "Wait.h"

inline std::string RunPageScript(WebKitWebView* pView, const std::string& strBody) {
  struct Result {
    bool bDone = false;
    std::string strText;
  } result;
  // The length -1 marks the body as null-terminated, and the null world name selects the page's
  // main world.
  webkit_web_view_call_async_javascript_function(
      pView, strBody.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* pObject, GAsyncResult* pAsync, gpointer p) {
        auto* pResult = static_cast<Result*>(p);
        GError* pError = nullptr;
        JSCValue* pValue =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(pObject), pAsync, &pError);
        if (pValue != nullptr) {
          // The conversion follows JavaScript's own string rules, so a body that returns nothing
          // yields "undefined".
          char* psz = jsc_value_to_string(pValue);
          pResult->strText = psz != nullptr ? psz : "";
          g_free(psz);
          // The finish call hands over a reference, which is dropped here.
          g_object_unref(pValue);
        } else {
          pResult->strText = std::string("error: ") + (pError != nullptr ? pError->message : "");
          g_clear_error(&pError);
        }
        pResult->bDone = true;
      },
      &result);
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return result.bDone; }, 60));
  return result.strText;
}
