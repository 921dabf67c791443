/*
 * Runs real WebKitGTK views inside a test process, on an X session and in a program folder of
 * their own, and lets a test load pages, run scripts in them and check what is drawn. The
 * constructor prepares the environment in a fixed order and returns at the first step that fails,
 * before the engine starts. Load and script results arrive as callbacks on the main context, so
 * the waiting methods go through Spin, which keeps that context running. Windows from OpenMain
 * stay in m_windows until CloseWindows destroys them.
 */
#include "BrowserRig.h"

#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>

#include "BrowserEngine.h"
#include "ClientDefine.h"
#include "SimpleApp.h"
#include "SimpleHandler.h"
#include "Wait.h"

BrowserRig::BrowserRig() {
  // Later /etc/issue fixtures need the private mount namespace, which a
  // process can only enter while it runs a single thread.
  { testsupport::ScopedIssueFile early("Debian GNU/Linux\n"); }
  // Must come before gtk_init_check, which connects to the display.
  m_x.reset(new testdesktop::XSession(true));
  if (!m_x->ok()) return;
  if (symlink(HARBROW_BIN_DIR "/webext", (Folder() + "/webext").c_str()) != 0) return;
  m_cwd.reset(new testsupport::ScopedCwd(Folder()));
  const std::string strConfig = Folder() + "/config";
  mkdir(strConfig.c_str(), 0700);
  // Set before GTK and WebKit start, because GLib looks up the configuration folder once and keeps
  // the answer.
  m_config.reset(new testsupport::ScopedEnv("XDG_CONFIG_HOME", strConfig.c_str()));
  // The machine's client serial, as the debug switch computes it.
  testsupport::WriteAll(Folder() + "/localinfo", "machine under test\n");
  // The hash of localinfo's text, final newline included, is taken as hex, joined with the fixed
  // suffix and hashed again. The text here and in the file must stay the same.
  m_strSerial = testsupport::OpensslSm3Hex(testsupport::OpensslSm3Hex("machine under test\n") +
                                           "Marovia网银客户端0022");
  if (!gtk_init_check(nullptr, nullptr)) return;
  BrowserEngineSettings settings;
  settings.strProgramFolder = Folder();
  settings.strCachePath = Folder() + "/cache";
  settings.strUserAgent = DefaultUserAgent();
  // Static, so the object whose address the engine receives outlives this rig.
  static SimpleApp app;
  m_bOk = BrowserEngineInitialize(settings, &app);
}

// The views are destroyed while the engine is still up.
BrowserRig::~BrowserRig() {
  CloseWindows();
  BrowserEngineShutdown();
}

std::string BrowserRig::Page(const std::string& strName, const std::string& strHtml) const {
  const std::string strPath = Folder() + "/" + strName;
  testsupport::WriteAll(strPath, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>" +
                                     strHtml + "</html>");
  return "file://" + strPath;
}

WebKitWebView* BrowserRig::OpenMain(SimpleHandler& handler, const std::string& strUrl) {
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(pWindow), 800, 600);
  gtk_window_set_title(GTK_WINDOW(pWindow), "harbrow test main");
  GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(pWindow), pBox);
  gtk_widget_show_all(pWindow);
  m_windows.push_back(pWindow);
  // Created without an address, so that the handler below is connected before the load begins and
  // cannot miss its end.
  WebKitWebView* pView = handler.CreateBrowser(pBox, "");
  bool bLoaded = false;
  const gulong nHandler = g_signal_connect(
      pView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
      }),
      &bLoaded);
  webkit_web_view_load_uri(pView, strUrl.c_str());
  // The result is not checked: after 20 seconds the view is returned even if the page has not
  // finished.
  Spin([&] { return bLoaded; }, 20);
  // The handler holds the address of the local bLoaded, so it must not outlive this call.
  g_signal_handler_disconnect(pView, nHandler);
  return pView;
}

void BrowserRig::CloseWindows() {
  for (GtkWidget* pWindow : m_windows) gtk_widget_destroy(pWindow);
  m_windows.clear();
  // The condition is never true and the limit is 0: this only lets the main context handle what
  // the destroyed windows left behind.
  Spin([] { return false; }, 0);
}

// Both files are removed first in either case, so switching on starts from the same state as
// switching off. The period from 2000 to 2999 covers any test day, and the mark is the serial
// computed in the constructor.
void BrowserRig::SetDebugSwitch(bool bOn) const {
  const std::string strFile = Folder() + "/webdebug.xml";
  unlink(strFile.c_str());
  unlink((Folder() + "/config/2a061644-08c6-4bd7-bf74-ef9f13a8ea71").c_str());
  if (!bOn) return;
  testsupport::WriteAll(
      strFile, testsupport::OpensslSm4Encrypt(
                   "<?xml version=\"1.0\"?><debug><StartTime>2000-01-01</StartTime>"
                   "<EndTime>2999-12-31</EndTime><FingerMark>" + m_strSerial +
                       "</FingerMark></debug>",
                   CLIENT_FILE_KEY));
}

std::string BrowserRig::Eval(WebKitWebView* pView, const std::string& strScript) {
  struct Result {
    bool bDone = false;
    std::string strValue;
  } result;
  webkit_web_view_evaluate_javascript(
      pView, strScript.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* pSource, GAsyncResult* pAsync, gpointer pData) {
        auto* pResult = static_cast<Result*>(pData);
        JSCValue* pValue =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(pSource), pAsync, nullptr);
        // A script that throws gives no value and leaves the text empty, so "" can mean an error,
        // a timeout or a truly empty result. Other values come as JavaScript prints them: 4 as
        // "4", undefined as "undefined".
        if (pValue != nullptr) {
          gchar* pszText = jsc_value_to_string(pValue);
          pResult->strValue = pszText != nullptr ? pszText : "";
          g_free(pszText);
          g_object_unref(pValue);
        }
        pResult->bDone = true;
      },
      &result);
  Spin([&] { return result.bDone; }, 20);
  return result.strValue;
}

bool BrowserRig::Spin(const std::function<bool()>& done, int nSeconds) {
  return testdesktop::SpinMainContext(done, nSeconds);
}

// A view with no load under way passes at once, so the load must have been started before.
bool BrowserRig::WaitLoaded(WebKitWebView* pView) {
  return Spin([&] { return !webkit_web_view_is_loading(pView); }, 20);
}

// Paints the widget into an image and looks for a pixel that differs from the top left one. A
// widget of a single colour counts as not drawn, whatever the colour.
bool BrowserRig::Drawn(GtkWidget* pWidget) {
  if (pWidget == nullptr || !gtk_widget_get_mapped(pWidget)) return false;
  // At a quarter of its size: any page shows more than one colour there too.
  const int nWidth = gtk_widget_get_allocated_width(pWidget) / 4;
  const int nHeight = gtk_widget_get_allocated_height(pWidget) / 4;
  // The division rounds down, so a side under 4 pixels becomes 0 and leaves nothing to compare.
  if (nWidth <= 0 || nHeight <= 0) return false;
  cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nWidth, nHeight);
  cairo_t* pCairo = cairo_create(pSurface);
  cairo_scale(pCairo, 0.25, 0.25);
  gtk_widget_draw(pWidget, pCairo);
  cairo_destroy(pCairo);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(pSurface);
  const unsigned char* pData = cairo_image_surface_get_data(pSurface);
  const int nStride = cairo_image_surface_get_stride(pSurface);
  bool bDrawn = false;
  uint32_t nFirst = 0;
  memcpy(&nFirst, pData, sizeof(nFirst));
  for (int y = 0; y < nHeight && !bDrawn; ++y)
    for (int x = 0; x < nWidth && !bDrawn; ++x) {
      uint32_t nPixel = 0;
      // Rows are nStride bytes apart, which may exceed 4 * nWidth. With a stride of 800, pixel x =
      // 10, y = 2 starts at byte 1640.
      memcpy(&nPixel, pData + y * nStride + 4 * x, sizeof(nPixel));
      bDrawn = nPixel != nFirst;
    }
  cairo_surface_destroy(pSurface);
  return bDrawn;
}

// Gives the top-level window's id in decimal, or an empty string while that window is not
// realized.
std::string BrowserRig::XWindowId(GtkWidget* pWidget) {
  GdkWindow* pWindow = gtk_widget_get_window(gtk_widget_get_toplevel(pWidget));
  return pWindow != nullptr ? std::to_string(gdk_x11_window_get_xid(pWindow)) : std::string();
}
