// Page members that open a modal dialog: the file a page asks for and the
// log export. The dialogs run from an idle callback, never inside the D-Bus
// filter, so that signals arriving meanwhile are still carried out.

#include <fcntl.h>
#include <semaphore.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ChannelNames.h"
#include "ClientDefine.h"
#include "ContextWnd.h"
#include "DetailedLog.h"
#include "KeptFileChoosers.h"
#include "ModalDialogs.h"
#include "UserUmask.h"
#include "Utility.h"
#include "ZipFiles.h"
#include "xlog.h"

namespace {

// One page request on its way to the main loop. GetLocalFilePathOnIdle deletes it, and since it
// owns the semaphore, the semaphore stays held until the answer is posted.
struct FilePathRequest {
  CContextWnd* pWnd;
  std::unique_ptr<AnswerSemaphore> pAnswer;
};

// A non-null pSignal carries a reference taken in OnExportLogEx and dropped in ExportLogOnIdle.
struct ExportRequest {
  CContextWnd* pWnd;
  DBusMessage* pSignal;  // answered when the dialog has ended; null: no answer
};

void SendStringReply(DBusConnection* pConnection, DBusMessage* pSignal, const std::string& strAnswer) {
  if (pConnection == nullptr || pSignal == nullptr) return;
  DBusMessage* pReply = dbus_message_new_method_return(pSignal);
  if (pReply == nullptr) return;
  // libdbus takes the address of the char pointer and copies the text into the message.
  const char* pszAnswer = strAnswer.c_str();
  dbus_message_append_args(pReply, DBUS_TYPE_STRING, &pszAnswer, DBUS_TYPE_INVALID);
  dbus_connection_send(pConnection, pReply, nullptr);
  // Writes the queued reply out now instead of waiting for the connection's next dispatch.
  dbus_connection_flush(pConnection);
  dbus_message_unref(pReply);
}

}  // namespace

// Leaves m_selectedfilepath unchanged when the user cancels, so a caller must clear it first to
// tell a cancel from a choice.
gboolean CContextWnd::file_dialog_callback(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  FileChooserUse use;
  use.pParent = GTK_WINDOW(self->window);
  GtkFileChooser* pChooser = TakeFileChooser(FileChooserKind::kPageFile, use);
  if (RunModalDialog(GTK_DIALOG(pChooser)) == GTK_RESPONSE_ACCEPT) {
    char* pszName = gtk_file_chooser_get_filename(pChooser);
    if (pszName != nullptr) self->m_selectedfilepath = pszName;
    g_free(pszName);
  }
  GiveBackFileChooser(pChooser);
  return 0;
}

// The semaphore named in m_strGetLocalFilePathSenmName is opened before anything is queued, so a
// refused request shows no dialog.
void CContextWnd::OnGetLocalFilePath(const std::string& strTag) {
  // Only the renderer's own semaphore is answered: a name that is missing,
  // not this user's or open to others is refused.
  auto pAnswer = std::make_unique<AnswerSemaphore>();
  std::string strError;
  if (!pAnswer->Open(m_strGetLocalFilePathSenmName.c_str(), strTag, strError)) {
    // The page is left waiting, but the client with all its pages goes on.
    fprintf(stderr, "sem_open failed: %s\n", strError.c_str());
    FLOW_LOG(LOG_ERROR, "sem_open failed: %s", strError.c_str());
    return;
  }
  g_idle_add(GetLocalFilePathOnIdle, new FilePathRequest{this, std::move(pAnswer)});
}

// Writes the record first and posts the semaphore last, since the waiting side may read as soon as
// it wakes. A cancelled dialog posts too, with an empty path.
gboolean CContextWnd::GetLocalFilePathOnIdle(gpointer pRequest) {
  auto* pFile = static_cast<FilePathRequest*>(pRequest);
  CContextWnd* self = pFile->pWnd;
  self->m_selectedfilepath.clear();
  file_dialog_callback(self);
  LOCAL_FILE_PATH_MEMORY record;
  memset(&record, 0, sizeof(record));
  // One byte is kept back, so the zeroed record still ends the text: a field of N bytes takes at
  // most N - 1 of the path.
  const size_t nLength = std::min(self->m_selectedfilepath.size(), sizeof(record.szLocalFilePath) - 1);
  memcpy(record.szLocalFilePath, self->m_selectedfilepath.data(), nLength);
  self->m_sharememory.WriteLocalFilePathParam(record);
  sem_post(pFile->pAnswer->Get());
  delete pFile;
  return G_SOURCE_REMOVE;
}

void CContextWnd::OnExportLog() { g_idle_add(ExportLogOnIdle, new ExportRequest{this, nullptr}); }

// Type "1" only flushes the log and answers "1" at once; "0" answers after the dialog; anything
// else gets "-1". pszType must not be null, as a std::string is built from it.
void CContextWnd::OnExportLogEx(DBusMessage* pMessage, const char* pszType) {
  printf("pszType:%s\n", pszType);
  const std::string strType = pszType;
  if (strType == "1") {
    xlog_flush_sync();
    SendStringReply(m_pconnection, pMessage, "1");
  } else if (strType == "0") {
    // The reference keeps the message alive after the D-Bus dispatch has returned, until the idle
    // callback has answered it.
    dbus_message_ref(pMessage);
    g_idle_add(ExportLogOnIdle, new ExportRequest{this, pMessage});
  } else {
    SendStringReply(m_pconnection, pMessage, "-1");
  }
}

// With a signal to answer: the page's export (no result dialogs), answered
// with the archive path or "-1". Without: the export with its dialogs.
gboolean CContextWnd::ExportLogOnIdle(gpointer pRequest) {
  auto* pExport = static_cast<ExportRequest*>(pRequest);
  CContextWnd* self = pExport->pWnd;
  if (pExport->pSignal == nullptr) {
    std::string strPath;
    self->ExportLog(1, strPath);
  } else {
    std::string strPath;
    const int nRet = self->ExportLog(0, strPath);
    SendStringReply(self->m_pconnection, pExport->pSignal, nRet == 0 ? strPath : "-1");
    dbus_message_unref(pExport->pSignal);
  }
  delete pExport;
  return G_SOURCE_REMOVE;
}

// Returns 0 on success and -1 on cancel or failure. strZipLogPath is untouched on cancel but set
// even when zipping fails, so callers must go by the return value. Only nType 1 shows result
// dialogs.
int CContextWnd::ExportLog(int nType, std::string& strZipLogPath) {
  const char* pszHome = getenv("HOME");
  if (pszHome == nullptr) pszHome = g_get_home_dir();
  const bool bKylin = CUtility::getOstype().find("kylin") != std::string::npos;
  FileChooserUse use;
  use.pParent = GTK_WINDOW(window);
  // With HOME=/home/u the dialog starts in /home/u/桌面 on Kylin and in /home/u/Desktop elsewhere.
  use.strFolder = std::string(pszHome ? pszHome : "") + (bKylin ? "/桌面" : "/Desktop");
  use.pFilter = gtk_file_filter_new();
  gtk_file_filter_set_name(use.pFilter, "压缩包");
  gtk_file_filter_add_pattern(use.pFilter, "*.zip");
  char szTime[64] = {0};
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(szTime, sizeof(szTime), "_%Y-%m-%d_%H-%M-%S", &local);
  use.strName = std::string(BANK_CODE) + "_LOG" + szTime;
  GtkFileChooser* pChooser = TakeFileChooser(FileChooserKind::kLogExport, use);

  if (RunModalDialog(GTK_DIALOG(pChooser)) != GTK_RESPONSE_ACCEPT) {
    GiveBackFileChooser(pChooser);
    return -1;
  }
  char* pszFile = gtk_file_chooser_get_filename(pChooser);
  const std::string strFile = pszFile ? pszFile : "";
  g_free(pszFile);
  GiveBackFileChooser(pChooser);
  // Flushed after the dialog, so that entries logged while it was open reach the files before they
  // are zipped.
  xlog_flush_sync();
  printf("文件名: %s\n", strFile.c_str());
  // The mode is worked out before Zip writes the file and applied only once the archive is
  // complete.
  const int nMode = UserFileModeFor(strFile);
  // An accepted dialog can still give no local file name; that counts as a failed export and Zip
  // is not called.
  const int nZip = strFile.empty() ? -1 : ZipLog(strFile);
  if (nZip == 0) GiveUserFileMode(strFile, nMode);
  strZipLogPath = strFile;
  if (nZip != 0) {
    FLOW_LOG(LOG_INFO, "日志导出失败！");
    if (nType == 1) show_message_dialog(window, "日志导出失败！", "", GTK_BUTTONS_OK);
    return -1;
  }
  FLOW_LOG(LOG_INFO, "日志导出成功！");
  if (nType == 1) show_message_dialog(window, "日志导出成功", "", GTK_BUTTONS_OK);
  return 0;
}

// Packs the bank list, debug.log and the log folder, all taken from the directory CUtility
// reports; ExportLog treats 0 as success.
int CContextWnd::ZipLog(const std::string& strZipLogPath) {
  const std::string strFolder = CUtility::getCurrentDirectory();
  return Zip(strZipLogPath.c_str(), {strFolder + "/" + CUtility::GetBankListName(), strFolder + "/debug.log"},
             {strFolder + "/log"}, nullptr);
}
