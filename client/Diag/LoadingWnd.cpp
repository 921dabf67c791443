#include "LoadingWnd.h"

#include "DetailedLog.h"

CLoadingWnd::CLoadingWnd(GtkWidget* parent) : m_pParent(parent) {}

CLoadingWnd::~CLoadingWnd() {
  if (m_nPendingReport != 0) g_source_remove(m_nPendingReport);
}

void CLoadingWnd::InitLoadingWnd() {}

void CLoadingWnd::InitListView() {}

void CLoadingWnd::AllItemsScan() {
  // Never call back synchronously: the caller finishes its own start-up
  // (the D-Bus receiver among it) before the gate opens.
  if (m_nPendingReport == 0) m_nPendingReport = g_idle_add(ReportScanEnd, this);
}

void CLoadingWnd::AllItemScanRepair() {
  FLOW_LOG(LOG_INFO, "++++++++++开始修复++++++++++");
  AllItemsScan();
}

gboolean CLoadingWnd::ReportScanEnd(gpointer pThis) {
  auto* self = static_cast<CLoadingWnd*>(pThis);
  self->m_nPendingReport = 0;
  self->m_pLoadingWindow = nullptr;
  if (self->m_nTabType == TAB_LOADING && self->m_pCallBackTestFinish != nullptr)
    self->m_pCallBackTestFinish(self->m_pvoid, 0);
  return G_SOURCE_REMOVE;
}
