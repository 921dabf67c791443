// CUpdateWnd's answers to a result code: dialogs over the main window, the
// next update step, or "VOMU-message" to end the client.
#include "DetailedLog.h"
#include "ModalDialogs.h"
#include "UpdateWnd.h"

namespace {

constexpr const char* kFailedText = "更新失败，请检查网络后重试!";
constexpr const char* kDownloadFailedText = "客户端更新下载失败。";
constexpr const char* kUpdatedText = "更新成功，点击“确定”按钮，\n重启客户端完成升级。";

}  // namespace

int CUpdateWnd::MessageBox(GtkButtonsType buttons, const char* pszText) {
  GtkWindow* pParent = m_pParentWnd ? GTK_WINDOW(m_pParentWnd) : nullptr;
  GtkWidget* pDialog = gtk_message_dialog_new(pParent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                              buttons, "%s", pszText);
  gtk_window_set_title(GTK_WINDOW(pDialog), "提示");
  // A signal's cancel starts no update step: every answer below goes on
  // only on YES or OK.
  const int nResponse = RunModalDialog(GTK_DIALOG(pDialog));
  gtk_widget_destroy(pDialog);
  return nResponse;
}

void CUpdateWnd::Quit() {
  if (m_pParentWnd == nullptr) return;
  g_signal_emit_by_name(m_pParentWnd, "VOMU-message", const_cast<char*>("vomu_quit_client"));
}

void CUpdateWnd::Restart() {
  if (m_pParentWnd == nullptr) return;
  g_signal_emit_by_name(m_pParentWnd, "VOMU-message", const_cast<char*>("vomu_restart_client"));
}

gboolean CUpdateWnd::OnAppUpdate(gpointer data) {
  auto* pParam = static_cast<APP_UPDATE_PARAM*>(data);
  CUpdateWnd* self = pParam->pUpdateWnd;
  const int nRet = *pParam->pnResult;
  delete pParam->pnResult;
  delete pParam;

  FLOW_LOG(LOG_INFO, "OnAppUpdate ret:%d", nRet);
  // A worker's result ends its progress window, whatever the result.
  self->CloseDownloadWindow();
  // In forced mode the main window is never shown: every outcome that leads
  // neither to an installation nor to a restart ends the client.
  const bool bForced = self->m_bUpdateFrist;
  switch (nRet) {
    case 8:
      if (!self->m_bSilent) {
        FLOW_LOG(LOG_UP_RESULT, "当前已是最新版本！");
        self->MessageBox(GTK_BUTTONS_OK, "当前已是最新版本");
      }
      if (bForced) self->Quit();
      break;
    case 6:
      FLOW_LOG(LOG_UP_RESULT, "发现新版本客户端!");
      if (bForced) {
        if (self->MessageBox(GTK_BUTTONS_YES_NO, "网银客户端发现新版本,请更新后使用！") ==
            GTK_RESPONSE_YES)
          self->UpdateSetUp();
        else
          self->Quit();
      } else if (self->MessageBox(GTK_BUTTONS_YES_NO, "网银客户端发现新版本，是否选择更新？") ==
                 GTK_RESPONSE_YES) {
        self->UpdateSetUp();
      }
      break;
    case 0:
    case 1:
      if (!self->m_bSilent) self->MessageBox(GTK_BUTTONS_OK, kFailedText);
      if (bForced) self->Quit();
      break;
    case 28:
      if (self->MessageBox(GTK_BUTTONS_YES_NO, "发现资源文件更新,是否更新。") == GTK_RESPONSE_YES)
        self->UpdateResFile();
      else if (bForced)
        self->Quit();
      break;
    case 29:
      if (self->MessageBox(GTK_BUTTONS_OK, "发现资源文件必须更新") == GTK_RESPONSE_OK)
        self->UpdateResFile();
      else
        self->Quit();
      break;
    case 4:
      if (self->MessageBox(GTK_BUTTONS_OK_CANCEL, kUpdatedText) != GTK_RESPONSE_OK) {
        if (bForced) self->Quit();
        break;
      }
      switch (self->LaunchInstaller()) {
        case InstallerStart::kStarted:
          break;
        case InstallerStart::kRefused:  // as a failed download
          self->MessageBox(GTK_BUTTONS_OK, kDownloadFailedText);
          if (bForced) self->Quit();
          break;
        case InstallerStart::kFailed:  // the client stays as it is
          if (bForced) self->Quit();
          break;
      }
      break;
    case 5:
      self->MessageBox(GTK_BUTTONS_OK, kDownloadFailedText);
      if (bForced) self->Quit();
      break;
    case 30:
    case 33:
      if (self->MessageBox(GTK_BUTTONS_OK_CANCEL, kUpdatedText) == GTK_RESPONSE_OK)
        self->Restart();
      else if (bForced)
        self->Quit();
      break;
    case 31:
      if (bForced) {
        self->MessageBox(GTK_BUTTONS_OK, "客户端更新下载失败,请检查网络后重试");
        self->Quit();
      } else {
        self->MessageBox(GTK_BUTTONS_OK, kDownloadFailedText);
      }
      break;
    case 32:
      if (bForced) self->Quit();
      break;
    default:
      break;
  }
  return G_SOURCE_REMOVE;
}
