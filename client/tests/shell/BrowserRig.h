#pragma once
// The browser handler over real WebKit views, in the test process: a
// private X display with a window manager, the engine on a scratch program
// folder (the working folder, with the built web-process extension), a
// window for the main view, waits that keep the main loop running, and the
// debug switch.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "XSession.h"

typedef struct _WebKitWebView WebKitWebView;
class SimpleHandler;

class BrowserRig {
 public:
  // Once per test program, before anything starts a thread.
  BrowserRig();
  ~BrowserRig();
  bool ok() const { return m_bOk; }
  const std::string& Folder() const { return m_folder.path(); }

  // A page file in the program folder; its file URL.
  std::string Page(const std::string& strName, const std::string& strHtml) const;

  // A new visible window holding the handler's main view on strUrl, loaded.
  WebKitWebView* OpenMain(SimpleHandler& handler, const std::string& strUrl);
  // Destroys the windows OpenMain made.
  void CloseWindows();

  // The debug switch of the program folder.
  void SetDebugSwitch(bool bOn) const;

  // Runs the script in the view's main frame; its value as text.
  static std::string Eval(WebKitWebView* pView, const std::string& strScript);
  static bool Spin(const std::function<bool()>& done, int nSeconds);
  static bool WaitLoaded(WebKitWebView* pView);
  // Whether a mapped widget shows anything yet: drawn off screen, it has
  // more than one colour (a web view shows nothing until its page paints).
  static bool Drawn(GtkWidget* pWidget);
  // The X window id (decimal) of a realized widget's toplevel.
  static std::string XWindowId(GtkWidget* pWidget);

 private:
  std::unique_ptr<testdesktop::XSession> m_x;
  testsupport::ScratchDir m_folder{"harbrow-browser"};
  std::unique_ptr<testsupport::ScopedCwd> m_cwd;
  std::unique_ptr<testsupport::ScopedEnv> m_config;
  std::string m_strSerial;
  bool m_bOk = false;
  std::vector<GtkWidget*> m_windows;
};
