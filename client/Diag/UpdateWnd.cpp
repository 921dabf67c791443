/*
 * Runs the update check on a worker thread and manages its checking window through idle callbacks
 * on the main loop. RunCheck downloads the bank list into a temporary folder, accepts it only if
 * it names this bank, and installs it if it differs from the present one. CompareVersions then
 * turns the installed list into the result code. The two threads meet in the atomic flags and in
 * the downloader: the window's close button sets m_bUserCancel and stops the transfer, and
 * RunCheck tests the flag before and after it.
 */
#include "UpdateWnd.h"

#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CheckUpdateWnd.h"
#include "ClientDefine.h"
#include "DetailedLog.h"
#include "FileVerifyAndIntegrity.h"
#include "SetupVersion.h"
#include "UpdateTargets.h"
#include "Utility.h"

namespace {

// Results that stay inside the check: the bank list was unchanged or replaced.
constexpr int kListUnchanged = 2;
constexpr int kListReplaced = 3;
constexpr int kResourcesCurrent = 27;

// Decrypts and parses an encrypted bank list; false when it cannot be read.
bool LoadBankList(const std::string& strPath, TiXmlDocument& doc) {
  std::string strName = strPath;
  int nLength = 0;
  char* pszPlain = CUtility::ReadFromFile(&strName[0], nLength);
  if (pszPlain == nullptr) return false;
  doc.Parse(pszPlain);
  // The parsed document holds its own copies of the text, so the buffer can go at once. It is
  // released with free, not delete.
  free(pszPlain);
  return doc.ErrorId() != TiXmlBase::TIXML_ERROR_OPENING_FILE;
}

bool ReadNode(TiXmlElement* pRoot, const char* pszNode, std::string& strValue) {
  std::string strNode = pszNode;
  CFileVerifyAndIntegrity verifier;
  return verifier.GetXMLNodeValue(pRoot, &strNode[0], strValue);
}

}  // namespace

CUpdateWnd::CUpdateWnd() = default;

CUpdateWnd::~CUpdateWnd() {
  delete m_pCheckupWnd;
  // This runs the destroy handler, which still uses m_Dlf and the flags. They are alive here,
  // since members are destroyed only after this body ends.
  if (m_pDownload_dWin != nullptr) gtk_widget_destroy(m_pDownload_dWin);
  if (m_pdownload_pbuilder != nullptr) g_object_unref(m_pdownload_pbuilder);
}

int CUpdateWnd::startUpdate(bool bBlock, bool bSilent) {
  // Both flags are set before the window is queued: CreateCheckWindow reads m_bSilent, and a
  // cancel left from an earlier check would end this one at once.
  m_bUserCancel = false;
  m_bSilent = bSilent;
  g_idle_add(CreateCheckWindow, this);
  const int nRet = RunCheck(bBlock);
  // Queued after the creation, so the result's OnAppUpdate finds it gone.
  g_idle_add(DestroyCheckWindow, this);
  return nRet;
}

int CUpdateWnd::RunCheck(bool bBlock) {
  if (!bBlock) return 0;
  std::string strCfg = ProgramFile("client_ec.cfg");
  int nLength = 0;
  char* pszUrl = CUtility::ReadFromFile(&strCfg[0], nLength);
  if (pszUrl == nullptr) {
    FLOW_LOG(LOG_ERROR, "client_ec.cfg为空");
    return 1;
  }
  const std::string strUrl(pszUrl, static_cast<size_t>(nLength));
  free(pszUrl);

  // A cancel before the download started must not let it run.
  if (m_bUserCancel) return 0;
  const std::string strTmpFolder = ProgramFile("tmp_file");
  const std::string strName = CUtility::GetBankListName();
  const std::string strDownloaded = strTmpFolder + "/" + strName;
  const std::string strInstalled = ProgramFile(strName);
  // Both paths are checked before the transfer, so a refused target costs no download and leaves
  // no file behind.
  if (!IsWritableTarget(strDownloaded) || !IsWritableTarget(strInstalled)) return 0;
  if (m_Dlf.Download_File(strUrl.c_str(), strTmpFolder.c_str(), nullptr) != 0) return 0;
  // A cancel may also arrive just as the transfer completes. This is the last point where it keeps
  // the installed list untouched.
  if (m_bUserCancel) return 0;

  // A refused list stays in the temporary folder and the installed one remains in use.
  if (!CheckXmlConfig(strDownloaded)) return 0;

  int nRet = 0;
  // Equal digests mean there is nothing to install, so the download is dropped and the installed
  // file is not rewritten.
  if (CUtility::CalDigest(strInstalled) == CUtility::CalDigest(strDownloaded)) {
    unlink(strDownloaded.c_str());
    nRet = kListUnchanged;
  } else {
    // Through a temporary file and a rename: a failed copy leaves the
    // installed list whole, and its mode stays.
    if (InstallDownloadedFile(strDownloaded, strInstalled)) {
      nRet = kListReplaced;
    } else {
      FLOW_LOG(LOG_ERROR, "文件拷贝失败: %s", strerror(errno));
      return 0;
    }
  }
  // An unchanged list is compared as well, because the client package or the resource files may
  // still lag behind it.
  return nRet == kListUnchanged || nRet == kListReplaced ? CompareVersions() : nRet;
}

int CUpdateWnd::CompareVersions() {
  CAppVer appVer;
  std::string strAssistUrl;
  std::string strAssistDigest;
  // Reads the installed list, so RunCheck must have finished any replacement before calling this.
  if (!ReadAppInfo(appVer, strAssistUrl, strAssistDigest)) return 1;
  FLOW_LOG(LOG_INFO, "有更新，提示是否更新");
  const std::string strLocal = GetLocalSetupversion();
  FLOW_LOG(LOG_INFO, "xml version:%s, Localsetupversion:%s", appVer.m_strVer.c_str(),
           strLocal.c_str());
  if (appVer.m_strVer != strLocal) return 6;
  FLOW_LOG(LOG_INFO, "本地版本已经最新");
  std::vector<CFileHash> vecResFile;
  const int nRes = CheckResFileHash(vecResFile);
  // Only the code for current resources is translated, 27 to 8; the others pass through unchanged.
  return nRes == kResourcesCurrent ? 8 : nRes;
}

bool CUpdateWnd::CheckXmlConfig(const std::string& strfilename) {
  // Anything thrown while reading or parsing becomes a refusal, so RunCheck returns without
  // touching the installed list.
  try {
    std::string strName = strfilename;
    int nLength = 0;
    char* pszPlain = CUtility::ReadFromFile(&strName[0], nLength);
    if (pszPlain == nullptr) {
      FLOW_LOG(LOG_ERROR, "读配置文件失败,%s", strfilename.c_str());
      return false;
    }
    TiXmlDocument doc;
    doc.Parse(pszPlain);
    free(pszPlain);
    if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) {
      FLOW_LOG(LOG_ERROR, "配置文件XML解析失败");
      return false;
    }
    TiXmlElement* pRoot = doc.RootElement();
    // Text without any element leaves no root to read from.
    if (pRoot == nullptr) {
      FLOW_LOG(LOG_ERROR, "XML ROOT ERR");
      return false;
    }
    std::string strBankId;
    if (!ReadNode(pRoot, "BankID", strBankId)) {
      FLOW_LOG(LOG_ERROR, "XML BANKID ERR");
      return false;
    }
    if (strBankId != BANK_NUMBER) {
      FLOW_LOG(LOG_ERROR, "BANKID ERR");
      return false;
    }
    std::string strBankName;
    // The name only has to be readable, its value is not compared. GetAppInfo requires the same
    // node later.
    return ReadNode(pRoot, "BankNameEN", strBankName);
  } catch (...) {
    FLOW_LOG(LOG_ERROR, "XML Error");
    return false;
  }
}

bool CUpdateWnd::GetAppInfo(CAppVer* pAppVer, std::string& strAssistUrl,
                            std::string& strAssistDigest) {
  TiXmlDocument doc;
  if (!LoadBankList(ProgramFile(CUtility::GetBankListName()), doc)) return false;
  TiXmlElement* pRoot = doc.RootElement();
  if (pRoot == nullptr) return false;
  // These five are required, and reading ends at the first one missing. The outputs read before it
  // stay filled in, so callers may use them only after true.
  if (!ReadNode(pRoot, "AssistVersion", pAppVer->m_strVer) ||
      !ReadNode(pRoot, "AssistUrl", strAssistUrl) ||
      !ReadNode(pRoot, "AssistDigest", strAssistDigest) ||
      !ReadNode(pRoot, "MustBeUpdate", pAppVer->m_strMustBeUpdate) ||
      !ReadNode(pRoot, "BankNameEN", pAppVer->m_strBankName))
    return false;
  std::string strValue;
  if (ReadNode(pRoot, "UpdateDeadline", strValue)) pAppVer->m_strUpdateDeadline = strValue;
  if (ReadNode(pRoot, "LatestMustBeUpdateVer", strValue))
    pAppVer->m_strLatestMustBeUpdateVer = strValue;
  if (ReadNode(pRoot, "Ignore", strValue)) pAppVer->m_strIgnoreUpdate = strValue;
  return true;
}

bool CUpdateWnd::ReadAppInfo(CAppVer& appVer, std::string& strAssistUrl,
                             std::string& strAssistDigest) {
  if (GetAppInfo(&appVer, strAssistUrl, strAssistDigest)) return true;
  FLOW_LOG(LOG_ERROR, "GetAppInfo failed");
  return false;
}

std::string CUpdateWnd::GetLocalSetupversion() { return InstalledSetupVersion(); }

void CUpdateWnd::StartWorker(void* (*pfnWorker)(void*), const char* pszFailure) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one waits for the worker: it reports through PostResult and frees its own resources on
  // exit. m_pid must therefore not be joined.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&m_pid, &attr, pfnWorker, this) != 0) FLOW_LOG(LOG_ERROR, "%s", pszFailure);
  pthread_attr_destroy(&attr);
}

void CUpdateWnd::PostResult(int nResult) {
  // Both parts are on the heap because the worker may have ended by the time the main loop runs
  // the callback.
  g_idle_add(OnAppUpdate, new APP_UPDATE_PARAM{this, new int(nResult)});
}

void CUpdateWnd::ShowCheckUpdate() { g_idle_add(RevealCheckWindow, this); }

gboolean CUpdateWnd::CreateCheckWindow(gpointer pThis) {
  auto* self = static_cast<CUpdateWnd*>(pThis);
  // Drops a window left from an earlier check; deleting null does nothing.
  delete self->m_pCheckupWnd;
  self->m_pCheckupWnd = new CCheckUpdateWnd();
  if (self->m_pCheckupWnd->m_pButtonClose != nullptr)
    g_signal_connect(self->m_pCheckupWnd->m_pButtonClose, "clicked",
                     G_CALLBACK(button_checkupclose_click), self);
  // A silent check builds its window too but leaves it unshown, so that RevealCheckWindow has one
  // to show later.
  if (!self->m_bSilent) self->m_pCheckupWnd->ShowCheckUpdateWnd();
  return G_SOURCE_REMOVE;
}

gboolean CUpdateWnd::DestroyCheckWindow(gpointer pThis) {
  auto* self = static_cast<CUpdateWnd*>(pThis);
  delete self->m_pCheckupWnd;
  // Cleared so that a later reveal, a new check or the destructor does not touch the deleted
  // window.
  self->m_pCheckupWnd = nullptr;
  return G_SOURCE_REMOVE;
}

gboolean CUpdateWnd::RevealCheckWindow(gpointer pThis) {
  auto* self = static_cast<CUpdateWnd*>(pThis);
  // A reveal that reaches the main loop before the window is created or after it is destroyed has
  // no effect.
  if (self->m_pCheckupWnd == nullptr) return G_SOURCE_REMOVE;
  self->m_bSilent = false;
  self->m_pCheckupWnd->ShowCheckUpdateWnd();
  return G_SOURCE_REMOVE;
}

void CUpdateWnd::button_checkupclose_click(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CUpdateWnd*>(pThis);
  FLOW_LOG(LOG_UP_RESULT, "用户取消检查更新！");
  // Set before the stop, so that RunCheck finds the cancel as soon as the interrupted transfer
  // returns. The flag also covers a click made before the transfer began.
  self->m_bUserCancel = true;
  self->m_Dlf.StopDownlaod();
}
