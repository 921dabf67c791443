// Cost of the page object on page loads: a page with 50 iframes, loaded from
// a bank origin (the page and every frame get "zelq") and from an outside
// origin (none do), in alternating rounds. Prints the median and the range of
// the load times (start of the load to its end, frames included).
//
// Run it in private namespaces, since the renderers attach the client's
// machine-wide shared-memory records:
//   testing/desktop/isolate.sh --tmp --shm --ipc --net --session-bus
//     -- build/client/harbrow_bench_pages [rounds]
// (one command line).

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BankList.h"
#include "BrowserEngine.h"
#include "BrowserPageScope.h"
#include "SimpleApp.h"
#include "SimpleHandler.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "Wait.h"
#include "XSession.h"

namespace {

constexpr int kFrames = 50;

// Milliseconds from load_uri to the finished load, -1 after 60 s.
double LoadMs(WebKitWebView* pView, const std::string& strUrl) {
  bool bLoaded = false;
  const gulong nHandler =
      g_signal_connect(pView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                       }),
                       &bLoaded);
  const auto tStart = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(pView, strUrl.c_str());
  const bool bDone = testdesktop::SpinMainContext([&] { return bLoaded; }, 60);
  const auto tEnd = std::chrono::steady_clock::now();
  g_signal_handler_disconnect(pView, nHandler);
  return bDone ? std::chrono::duration<double, std::milli>(tEnd - tStart).count() : -1;
}

void Report(const char* pszName, std::vector<double> vecMs) {
  std::sort(vecMs.begin(), vecMs.end());
  printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  (%zu rounds)\n", pszName, vecMs[vecMs.size() / 2], vecMs.front(),
         vecMs.back(), vecMs.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  testdesktop::XSession x(false);
  if (!x.ok() || !gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  testsupport::ScratchDir root("harbrow-bench-pages");
  const std::string strProgram = root.path() + "/program";
  const std::string strServed = root.path() + "/served";
  mkdir(strProgram.c_str(), 0755);
  mkdir(strServed.c_str(), 0755);
  if (symlink(HARBROW_BIN_DIR "/webext", (strProgram + "/webext").c_str()) != 0) return 1;
  std::string strPage = "<!DOCTYPE html><html><body>";
  for (int i = 0; i < kFrames; ++i)
    strPage += "<iframe src=\"child.html?" + std::to_string(i) + "\" width=40 height=20></iframe>";
  strPage += "</body></html>";
  testsupport::WriteAll(strServed + "/frames.html", strPage);
  testsupport::WriteAll(strServed + "/child.html",
                        "<!DOCTYPE html><html><body><script>document.body.textContent="
                        "typeof zelq;</script></body></html>");

  tuvktest::TestHttpServer::Options bankOptions, outsideOptions;
  bankOptions.root = outsideOptions.root = strServed;
  outsideOptions.bindAddress = "127.0.0.2";
  tuvktest::TestHttpServer bank(bankOptions), outside(outsideOptions);
  if (!bank.ok() || !outside.ok()) return 1;

  BrowserEngineSettings settings;
  settings.strProgramFolder = strProgram;
  settings.strCachePath = root.path() + "/cache";
  settings.strUserAgent = DefaultUserAgent();
  static SimpleApp app;
  BrowserEngineInitialize(settings, &app);
  CBank bankList;
  CSite site;
  site.m_strSiteURL = bank.Url("/files/frames.html");
  bankList.m_vectorUrls.push_back(site);
  PageScopeAddBank(bankList);

  SimpleHandler handler(true);
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* pBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(pWindow), pBox);
  gtk_widget_show_all(pWindow);
  WebKitWebView* pView = handler.CreateBrowser(pBox, "");

  // One load of each first, so that the web process and the caches are warm.
  const std::string strBank = bank.Url("/files/frames.html");
  const std::string strOutside = outside.Url("/files/frames.html");
  LoadMs(pView, strBank);
  LoadMs(pView, strOutside);
  std::vector<double> vecBank, vecOutside;
  for (int i = 0; i < nRounds; ++i) {
    vecBank.push_back(LoadMs(pView, strBank + "?r" + std::to_string(i)));
    vecOutside.push_back(LoadMs(pView, strOutside + "?r" + std::to_string(i)));
  }
  Report("bank origin (zelq in 51 documents)", vecBank);
  Report("outside origin (no zelq)", vecOutside);
  gtk_widget_destroy(pWindow);
  BrowserEngineShutdown();
  return 0;
}
