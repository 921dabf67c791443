// CUpdateWnd's download progress window: a modal window with a bar and a
// byte count over the main window; closing it stops the download.
#include <cstdio>

#include "DetailedLog.h"
#include "ScreenResolution.h"
#include "UpdateWnd.h"

namespace {

// Shows a download's progress in a modal GTK window and lets closing that window stop the
// download. Reports arrive on the downloading thread, are queued to the main loop by
// DownloadCallback, and are drawn and freed there by UpdateProgress. A non-null m_pDownload_dWin
// means a window is up, and opening, closing and drawing all test it first. Whoever closes the
// window, the destroy handler does the clearing and stops the downloader.
constexpr int64_t kKb = 1024;
constexpr int64_t kMb = 1048576;

}  // namespace

// The total picks the unit on the right, the current length the one on the left: 512 of 1536 gives
// "512B/1.50Kb", and 1536 of 3145728 gives "1.50Kb/3.00Mb".
std::string DownloadProgressText(int64_t llCurrent, int64_t llTotal) {
  char szText[50] = "";
  const double dCurKb = static_cast<double>(llCurrent) / kKb;
  const double dCurMb = static_cast<double>(llCurrent) / kMb;
  const double dTotKb = static_cast<double>(llTotal) / kKb;
  const double dTotMb = static_cast<double>(llTotal) / kMb;
  const int nCur = static_cast<int>(llCurrent);
  if (llTotal <= 0) return "";
  if (llTotal < kKb) {
    snprintf(szText, sizeof(szText), "%dB/%dB", nCur, static_cast<int>(llTotal));
  } else if (llTotal < kMb) {
    // A current length of 1 Mb or more against a smaller total matches neither case, so szText
    // keeps its initial empty string.
    if (llCurrent < kKb)
      snprintf(szText, sizeof(szText), "%dB/%.2lfKb", nCur, dTotKb);
    else if (llCurrent < kMb)
      snprintf(szText, sizeof(szText), "%.2lfKb/%.2lfKb", dCurKb, dTotKb);
  } else {
    if (llCurrent < kKb)
      snprintf(szText, sizeof(szText), "%dB/%.2lfMb", nCur, dTotMb);
    else if (llCurrent < kMb)
      snprintf(szText, sizeof(szText), "%.2lfKb/%.2lfMb", dCurKb, dTotMb);
    else
      snprintf(szText, sizeof(szText), "%.2lfMb/%.2lfMb", dCurMb, dTotMb);
  }
  return szText;
}

double DownloadProgressFraction(int64_t llCurrent, int64_t llTotal) {
  if (llTotal == 0) return 0.0;
  const double dFraction = static_cast<double>(llCurrent) / static_cast<double>(llTotal);
  // The bar takes 0.0 to 1.0, so a report of 150 out of 100 bytes is drawn as full and a negative
  // total as empty.
  return dFraction < 0.0 ? 0.0 : (dFraction > 1.0 ? 1.0 : dFraction);
}

void CUpdateWnd::OpenDownloadWindow() {
  if (m_pDownload_dWin != nullptr) return;
  const bool bLarge = UseLargeResources(ScreenDpi());
  // The builder outlives its window, as the destroy handler leaves it alone. The one from the
  // previous opening is released here.
  if (m_pdownload_pbuilder != nullptr) g_object_unref(m_pdownload_pbuilder);
  m_pdownload_pbuilder = gtk_builder_new();
  if (!gtk_builder_add_from_resource(m_pdownload_pbuilder,
                                     bLarge ? "/res/downloadWnd1.5.glade" : "/res/downloadWnd.glade",
                                     nullptr)) {
    // m_pDownload_dWin is still null on this path, so later reports and CloseDownloadWindow simply
    // do nothing.
    printf("Failed to load res/downloadWnd.glade resource\n");
    return;
  }
  m_pDownload_dWin = GTK_WIDGET(gtk_builder_get_object(m_pdownload_pbuilder, "downladWnd"));
  g_signal_connect(m_pDownload_dWin, "delete-event", G_CALLBACK(on_window_close), this);
  g_signal_connect(m_pDownload_dWin, "destroy", G_CALLBACK(on_updatewnd_destroy_callback), this);
  m_pDownload_Progress =
      GTK_PROGRESS_BAR(gtk_builder_get_object(m_pdownload_pbuilder, "downloadPro"));
  gtk_progress_bar_set_fraction(m_pDownload_Progress, 0.0);
  m_pSpeedLabel = GTK_LABEL(gtk_builder_get_object(m_pdownload_pbuilder, "downloadSpeed"));

  GtkWindow* pWindow = GTK_WINDOW(m_pDownload_dWin);
  gtk_window_set_position(pWindow, GTK_WIN_POS_CENTER_ALWAYS);
  gtk_window_set_title(pWindow, "更新");
  if (m_pParentWnd != nullptr) gtk_window_set_transient_for(pWindow, GTK_WINDOW(m_pParentWnd));
  gtk_window_set_modal(pWindow, TRUE);
  gtk_widget_show_all(m_pDownload_dWin);
}

void CUpdateWnd::CloseDownloadWindow() {
  // The user may have closed it already; the destroy handler clears it.
  if (m_pDownload_dWin != nullptr) gtk_widget_destroy(m_pDownload_dWin);
}

gboolean CUpdateWnd::on_window_close(GtkWidget* pWidget, GdkEvent*, gpointer) {
  FLOW_LOG(LOG_UP_RESULT, "用户取消更新！");
  // This runs the destroy handler, which stops the download, so nothing more is needed here.
  gtk_widget_destroy(pWidget);
  return FALSE;
}

void CUpdateWnd::on_updatewnd_destroy_callback(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CUpdateWnd*>(pThis);
  // Reports still queued in the main loop find this null and leave the destroyed widgets alone.
  self->m_pDownload_dWin = nullptr;
  self->m_pDownload_Progress = nullptr;
  self->m_pSpeedLabel = nullptr;
  // Set before the stop, so that a worker whose download is cut short already sees the close and
  // does not start on the next file.
  self->m_bDownloadClosed = true;
  self->m_Dlf.StopDownlaod();
}

void CUpdateWnd::DownloadCallback(SharedData* pshareddate) {
  g_idle_add(UpdateProgress, pshareddate);
}

gboolean CUpdateWnd::UpdateProgress(gpointer data) {
  auto* pShared = static_cast<SharedData*>(data);
  auto* self = static_cast<CUpdateWnd*>(pShared->pvoid);
  const CurDownloadInfo* pInfo = pShared->doanloadparam;
  if (self != nullptr && pInfo != nullptr && self->m_pDownload_dWin != nullptr) {
    gtk_progress_bar_set_fraction(
        self->m_pDownload_Progress,
        DownloadProgressFraction(pInfo->llCurDownloadLen, pInfo->llTotalFileLen));
    gtk_label_set_text(self->m_pSpeedLabel,
                       DownloadProgressText(pInfo->llCurDownloadLen, pInfo->llTotalFileLen).c_str());
  }
  // Each queued report owns both records, so they are freed even when the window is gone. Both
  // must come from new.
  delete pShared->doanloadparam;
  delete pShared;
  // Removing the source keeps the main loop from calling again with the freed record.
  return G_SOURCE_REMOVE;
}
