#pragma once
// SimpleApp: the client's application object. In the browser process it
// fixes the engine settings that every view gets (the counterpart of the
// command-line switches) and names the default client; in a renderer (the
// web-process extension) it sets up the page object.

typedef struct _WebKitSettings WebKitSettings;
class CefV8HandlerEx;
class SimpleHandler;

class SimpleApp {
 public:
  // Browser process, once, before any view exists.
  void OnBeforeCommandLineProcessing(WebKitSettings* pSettings);
  // Browser process, once the engine's context is up: nothing to do; the
  // main window creates the browser later.
  void OnContextInitialized() {}
  // Browser process: the handler singleton, null before the main window
  // has created it.
  SimpleHandler* GetDefaultClient();

  // Renderer, once per web process, when its script engine is up: every
  // document of the bank's pages gets the page object "zelq".
  void OnWebKitInitialized();
  // Renderer, for each page: the first one makes the page-object handler
  // (a prewarmed process that never gets a page makes none).
  void OnPageCreated();

  // Renderer only: the handler of this process, made on its first page and
  // kept for the life of the process.
  CefV8HandlerEx* m_pCefV8Handler = nullptr;
};
