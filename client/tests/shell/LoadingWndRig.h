#pragma once
// Helpers of the loading window's tests: an owner that answers the gate as
// the main window does, and what a label shows.

#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "LoadingWnd.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "Wait.h"

namespace loadwndtest {

struct OwnerDouble {
  CLoadingWnd* pWnd = nullptr;
  std::vector<int> codes;
  bool bDiagnosisShown = false;

  // 1 starts a repair pass in the same window, as the main window's gate.
  static void Finish(void* pThis, int nCode) {
    auto* self = static_cast<OwnerDouble*>(pThis);
    self->codes.push_back(nCode);
    if (nCode != 1 || self->pWnd->IsPassRunning()) return;
    self->pWnd->InitListView();
    self->pWnd->m_cdc.InitAllTestItem();
    self->pWnd->AllItemScanRepair();
  }
  static void OnSwitchPage(GtkNotebook*, GtkWidget*, guint nPage, gpointer pThis) {
    if (nPage == 1) static_cast<OwnerDouble*>(pThis)->bDiagnosisShown = true;
  }

  // The start-up sequence: window on the loading page, the bank list as
  // the detection object's own copy, a scan.
  void OpenGate(CLoadingWnd& wnd, const CBank& bank) {
    pWnd = &wnd;
    wnd.InitLoadingWnd();
    if (wnd.m_pTabNoteBook != nullptr)
      g_signal_connect(wnd.m_pTabNoteBook, "switch-page", G_CALLBACK(OnSwitchPage), this);
    wnd.m_cdc.m_Bank.CleanUp();
    wnd.m_cdc.m_Bank = bank;
    wnd.m_cdc.m_pBank = &wnd.m_cdc.m_Bank;
    wnd.m_pCallBackTestFinish = Finish;
    wnd.m_pvoid = this;
    wnd.InitListView();
    wnd.m_cdc.InitAllTestItem();
    wnd.AllItemsScan();
  }

  // Runs the main loop until nCount codes came and no pass runs, then a
  // little longer for late reports.
  bool SettleCodes(size_t nCount, int nSeconds = 30) {
    const bool bDone = testdesktop::SpinMainContext(
        [&] { return codes.size() >= nCount && !pWnd->IsPassRunning(); }, nSeconds);
    testdesktop::SpinMainContext([] { return false; }, 1);
    return bDone;
  }
};

// One package file served by the local server under /files/, with its
// SM3 digest from the openssl command.
struct PackageSite {
  explicit PackageSite(const std::string& strFile) {
    strContent = "package " + std::to_string(getpid()) + std::string(2000, 'p');
    testsupport::WriteAll(dir.file(strFile), strContent);
    strDigest = testsupport::OpensslSm3Hex(strContent);
    tuvktest::TestHttpServer::Options options;
    options.root = dir.path();
    options.logFile = logs.file("server.log");
    server = std::make_unique<tuvktest::TestHttpServer>(options);
  }
  testsupport::ScratchDir dir{"loadwnd-site"};
  testsupport::ScratchDir logs{"loadwnd-log"};
  std::unique_ptr<tuvktest::TestHttpServer> server;
  std::string strContent, strDigest;
};

inline std::string LabelText(GtkWidget* pLabel) {
  return pLabel != nullptr ? gtk_label_get_text(GTK_LABEL(pLabel)) : "";
}

// The label's foreground colour as "rgb(r,g,b)".
inline std::string LabelColour(GtkWidget* pLabel) {
  if (pLabel == nullptr) return "";
  GdkRGBA rgba;
  gtk_style_context_get_color(gtk_widget_get_style_context(pLabel), GTK_STATE_FLAG_NORMAL, &rgba);
  gchar* pszText = gdk_rgba_to_string(&rgba);
  std::string strText = pszText;
  g_free(pszText);
  return strText;
}

}  // namespace loadwndtest
