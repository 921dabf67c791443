#include "UpdateWnd.h"

#include <cstdio>

#include "ClientDefine.h"
#include "DetailedLog.h"
#include "SetupVersion.h"
#include "Utility.h"

int CUpdateWnd::startUpdate(bool /*bBlock*/, bool bSilent) {
  m_bUserCancel = false;
  m_bSilent = bSilent;
  return m_bUpdateFrist ? 1 : 8;
}

void CUpdateWnd::ShowCheckUpdate() {
  if (m_pCheckupWnd == nullptr) return;
  m_bSilent = false;
  gtk_widget_show_all(m_pCheckupWnd);
}

gboolean CUpdateWnd::OnAppUpdate(gpointer data) {
  auto* pParam = static_cast<APP_UPDATE_PARAM*>(data);
  CUpdateWnd* self = pParam->pUpdateWnd;
  const int nRet = *pParam->pnResult;
  delete pParam->pnResult;
  delete pParam;

  FLOW_LOG(LOG_INFO, "OnAppUpdate ret:%d", nRet);
  const bool bFailed = nRet == 0 || nRet == 1;
  if (self->m_bUpdateFrist && bFailed && self->m_pParentWnd != nullptr) {
    g_signal_emit_by_name(self->m_pParentWnd, "VOMU-message",
                          const_cast<char*>("vomu_quit_client"));
  }
  return G_SOURCE_REMOVE;
}

std::string CUpdateWnd::GetLocalSetupversion() { return InstalledSetupVersion(); }
