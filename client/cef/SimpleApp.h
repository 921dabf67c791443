#pragma once
// SimpleApp: the client's application object. In the browser process it
// fixes the engine settings that every view gets (the counterpart of the
// command-line switches) and names the default client; in a renderer (the
// web-process extension) it sets up the page object.

typedef struct _WebKitSettings WebKitSettings;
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

  // Renderer, once per web process, when its script engine is up.
  void OnWebKitInitialized();
};
