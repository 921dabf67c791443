#pragma once
// The page object "zelq" in a document's script context: one wrapper per
// native function that hands the handler exactly the declared parameters
// (missing ones undefined, extra ones dropped).

#include <cstdint>

typedef struct _JSCContext JSCContext;
class CefV8HandlerEx;
class PageScope;

// Whether the document at pszUri gets the page object. about:blank and
// about:srcdoc documents take the answer of the document that made them,
// found through the context's parent or opener chain.
bool FrameInScope(const char* pszUri, JSCContext* pContext, const PageScope& scope);

// Defines "zelq" in the context; calls reach pHandler with nPageId as the
// calling browser's identifier.
void InstallPageObject(JSCContext* pContext, uint64_t nPageId, CefV8HandlerEx* pHandler);
