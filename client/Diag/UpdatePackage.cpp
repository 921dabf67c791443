// CUpdateWnd's client package update: the worker that brings the package
// named by the bank list into the program folder, and the start of
// "install.sh" once the user agrees.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DetailedLog.h"
#include "PrivateCopy.h"
#include "ProgramStart.h"
#include "TestHooks.h"
#include "UpdateTargets.h"
#include "UpdateWnd.h"
#include "Utility.h"

int CUpdateWnd::UpdateSetUp() {
  m_bDownloadClosed = false;
  OpenDownloadWindow();
  StartWorker(UpdateSetUpThread, "Failed to create thread UpdateSetUpThread.\n");
  return 0;
}

void* CUpdateWnd::UpdateSetUpThread(void* arg) {
  auto* self = static_cast<CUpdateWnd*>(arg);
  self->PostResult(self->RunPackageUpdate());
  return nullptr;
}

int CUpdateWnd::RunPackageUpdate() {
  CAppVer appVer;
  std::string strAssistUrl;
  std::string strAssistDigest;
  if (!ReadAppInfo(appVer, strAssistUrl, strAssistDigest)) return 1;
  FLOW_LOG(LOG_UP_RESULT, "有更新，提示是否更新");
  // Installed meanwhile (by hand, or by an earlier run of the installer).
  if (GetLocalSetupversion() == appVer.m_strVer) {
    FLOW_LOG(LOG_UP_RESULT, "本地版本已经最新");
    return 8;
  }
  const std::string strName = PackageFileName(strAssistUrl);
  if (!IsPlainFileName(strName)) {
    FLOW_LOG(LOG_ERROR, "安装包地址无效: %s", strAssistUrl.c_str());
    return 5;
  }
  const std::string strTarget = ProgramFile(strName);
  const std::string strTmpFolder = ProgramFile("tmp_file");
  if (!IsWritableTarget(strTarget) || !IsWritableTarget(strTmpFolder + "/" + strName)) return 5;
  if (CUtility::CalDigest(strTarget) == strAssistDigest) {
    FLOW_LOG(LOG_UP_RESULT, "本地已有最新安装包: %s,Digest: %s", strTarget.c_str(),
             strAssistDigest.c_str());
    return 4;
  }

  SharedData window{this, nullptr};
  CallbackParam progress{&window, DownloadCallback};
  // A close of the progress window before or while the download starts
  // counts as a stop too.
  if (m_bDownloadClosed ||
      m_Dlf.Download_File(strAssistUrl.c_str(), strTmpFolder.c_str(), &progress) != 0 ||
      m_bDownloadClosed) {
    FLOW_LOG(LOG_ERROR, "安装包下载失败");
    return 5;
  }
  FLOW_LOG(LOG_UP_RESULT, "客户端安装包下载成功");
  const std::string strDownload = strTmpFolder + "/" + strName;
  const std::string strDownloadDigest = CUtility::CalDigest(strDownload);
  if (strDownloadDigest != strAssistDigest) {
    FLOW_LOG(LOG_ERROR, "安装包下载完成，摘要错误:%s,TmpDigestNew:%s,DigestNew:%s",
             strDownload.c_str(), strDownloadDigest.c_str(), strAssistDigest.c_str());
    return 5;
  }
  if (!InstallDownloadedFile(strDownload, strTarget)) {
    FLOW_LOG(LOG_ERROR, "文件拷贝失败: %s", strerror(errno));
    return 5;
  }
  return 4;
}

CUpdateWnd::InstallerStart CUpdateWnd::LaunchInstaller() {
  CAppVer appVer;
  std::string strAssistUrl;
  std::string strAssistDigest;
  ReadAppInfo(appVer, strAssistUrl, strAssistDigest);  // a failure refuses below
  const std::string strName = PackageFileName(strAssistUrl);
  if (!IsPlainFileName(strName)) {
    FLOW_LOG(LOG_ERROR, "安装包地址无效: %s", strAssistUrl.c_str());
    return InstallerStart::kRefused;
  }
  // The installer gets a private copy whose digest is checked on the copy:
  // whatever happens to the program folder's file afterwards never reaches it.
  const std::string strPackage = ProgramFile(strName);
  if (!IsWritableTarget(strPackage)) return InstallerStart::kRefused;
  const std::string strCopy = MakeVerifiedPrivateCopy(strPackage, strAssistDigest);
  if (strCopy.empty()) {
    FLOW_LOG(LOG_ERROR, "安装包摘要错误:%s,Digest:%s,DigestNew:%s", strPackage.c_str(),
             CUtility::CalDigest(strPackage).c_str(), strAssistDigest.c_str());
    return InstallerStart::kRefused;
  }
  RunAfterPackageCheckHook(strPackage, strCopy);

  const std::string strFolder = CUtility::getCurrentDirectory();
  const std::string strScript = ProgramFile("install.sh");
  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>(strScript.c_str()),
                  const_cast<char*>(strCopy.c_str()), nullptr};
  programstart::StartOptions how;
  how.folder = strFolder.c_str();
  pid_t pid = 0;
  const int nError = programstart::Start("/bin/bash", argv, how, &pid);
  if (nError != 0) {
    FLOW_LOG(LOG_ERROR, "安装程序启动失败: %s", strerror(nError));
    RemovePrivateCopy(strCopy);
    return InstallerStart::kFailed;
  }
  FLOW_LOG(LOG_UP_RESULT, "安装程序已启动: %s %s, pid %d", strScript.c_str(), strCopy.c_str(),
           static_cast<int>(pid));
  if (m_pParentWnd != nullptr) gtk_widget_destroy(m_pParentWnd);
  return InstallerStart::kStarted;
}
