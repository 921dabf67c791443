#include "UpdateWnd.h"

#include <cstdio>

#include "DetailedLog.h"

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

std::string CUpdateWnd::GetLocalSetupversion() {
  FILE* pPipe = popen("dpkg -s harbrowMRV 2>/dev/null", "r");
  if (pPipe == nullptr) return "";
  std::string strOut;
  char szBuf[512];
  size_t n;
  while ((n = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0) strOut.append(szBuf, n);
  pclose(pPipe);

  size_t nPos = strOut.find("Version");
  if (nPos == std::string::npos) return "";
  nPos = strOut.find(':', nPos);
  if (nPos == std::string::npos) return "";
  size_t nEnd = strOut.find('\n', nPos);
  std::string strVersion = strOut.substr(nPos + 1, nEnd == std::string::npos
                                                       ? std::string::npos
                                                       : nEnd - nPos - 1);
  std::string strClean;
  for (char c : strVersion)
    if (c != ' ') strClean += c;
  printf("[日志] 已安装版本: %s\n", strClean.c_str());
  return strClean;
}
