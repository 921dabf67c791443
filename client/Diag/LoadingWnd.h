#pragma once
// CLoadingWnd: the environment check and repair window that gates the
// browser at start. In this least form no window is shown: a scan reports
// "no failed item" to the gate callback from the main loop.

#include <gtk/gtk.h>

#include "ContextDetection.h"

typedef void (*PCALLBACKTESTFINISH)(void* pvoid, int nret);

enum TAB_TYPE { TAB_LOADING = 0, TAB_SYSDIAG = 1 };

class CLoadingWnd {
 public:
  explicit CLoadingWnd(GtkWidget* parent);
  ~CLoadingWnd();

  void InitLoadingWnd();
  void InitListView();
  // Starts a scan and returns at once; the result reaches the callback
  // through an idle callback on the main thread.
  void AllItemsScan();
  void AllItemScanRepair();
  void SetLoadingWndTabType(TAB_TYPE type) { m_nTabType = type; }
  TAB_TYPE GetLoadingWndTabType() const { return m_nTabType; }

  GtkWidget* m_pLoadingWindow = nullptr;
  CContextDetection m_cdc;
  PCALLBACKTESTFINISH m_pCallBackTestFinish = nullptr;
  void* m_pvoid = nullptr;

 private:
  static gboolean ReportScanEnd(gpointer pThis);

  GtkWidget* m_pParent;
  TAB_TYPE m_nTabType = TAB_LOADING;
  guint m_nPendingReport = 0;
};
