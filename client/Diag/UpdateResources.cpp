// CUpdateWnd's resource update: the worker that replaces the resource files
// whose manifest entries are due, each through a download beside it.
#include <vector>

#include "DetailedLog.h"
#include "FileVerifyAndIntegrity.h"
#include "UpdateTargets.h"
#include "UpdateWnd.h"
#include "Utility.h"

namespace {

// Brings the resource files up to date on a detached worker and posts one result code to the main
// loop. UpdateResFile opens the progress window and starts the worker, and RunResourceUpdate then
// takes the manifest entries one by one: path checks, digest comparison, download, digest check,
// installation. A bad entry spoils the overall result but the following ones are still tried,
// whereas a closed progress window ends the fetching.
constexpr int kAllUpdated = 30;
constexpr int kNotAllUpdated = 31;
constexpr int kUpdatedRestart = 33;

// UpdateState "2" always; "1" unless the entry may be left alone.
bool IsDue(const CFileHash& file) {
  return file.m_strUpdateState == "2" || (file.m_strUpdateState == "1" && file.m_strIgnore == "0");
}

}  // namespace

int CUpdateWnd::UpdateResFile() {
  // Must come before the worker starts: a close left over from an earlier window would otherwise
  // end this run at its first download.
  m_bDownloadClosed = false;
  OpenDownloadWindow();
  StartWorker(UpdateResFileThread, "Failed to create thread UpdateResFileThread.\n");
  return 0;
}

void* CUpdateWnd::UpdateResFileThread(void* arg) {
  auto* self = static_cast<CUpdateWnd*>(arg);
  self->PostResult(self->RunResourceUpdate());
  return nullptr;
}

bool CUpdateWnd::GetFileHashInfo(std::vector<CFileHash>& vecFileHash) {
  return CFileVerifyAndIntegrity().GetFileHashInfo(vecFileHash);
}

int CUpdateWnd::CheckResFileHash(std::vector<CFileHash>& vecResFile) {
  return CFileVerifyAndIntegrity().CheckResFileHash(vecResFile);
}

bool CUpdateWnd::GetXMLNodeValue(TiXmlElement* pElement, const char* pszNode, std::string& str) {
  // The function called takes a writable char pointer, hence the copy. A null node name becomes an
  // empty one.
  std::string strNode = pszNode != nullptr ? pszNode : "";
  return CFileVerifyAndIntegrity().GetXMLNodeValue(pElement, &strNode[0], str);
}

std::string CUpdateWnd::GetFilePathName(const std::string& strURL, const std::string& strPath) {
  return CFileVerifyAndIntegrity().GetFilePathName(strURL, strPath);
}

std::string CUpdateWnd::GetTmpFilePathName(const std::string& strFilePathName,
                                           std::string& strTmpPath) {
  // "/a/b/c.so" gives the folder "/a/b/tmp/" and the file "/a/b/tmp/c.so"; a bare "c.so" gives
  // "tmp/" and "tmp/c.so".
  const std::string::size_type slash = strFilePathName.rfind('/');
  if (slash == std::string::npos) {
    strTmpPath = "tmp/";
    return strTmpPath + strFilePathName;
  }
  strTmpPath = strFilePathName.substr(0, slash) + "/tmp/";
  return strTmpPath + strFilePathName.substr(slash + 1);
}

int CUpdateWnd::RunResourceUpdate() {
  std::vector<CFileHash> vecResFile;
  CheckResFileHash(vecResFile);
  SharedData window{this, nullptr};
  CallbackParam progress{&window, DownloadCallback};
  bool bOk = true;
  bool bRestart = false;
  for (const CFileHash& file : vecResFile) {
    if (!IsDue(file)) continue;
    // Both parts come from the manifest and are checked before a path is built from them, so a
    // MiddlePath such as "a/../b" is refused here.
    if (!IsPlainFileName(ResourceFileName(file.m_strDownloadUrl)) ||
        !IsInsideMiddlePath(file.m_strMiddlePath)) {
      FLOW_LOG(LOG_ERROR, "资源文件路径无效: %s, MiddlePath: %s", file.m_strDownloadUrl.c_str(),
               file.m_strMiddlePath.c_str());
      bOk = false;
      continue;
    }
    const std::string strTarget = GetFilePathName(file.m_strDownloadUrl, file.m_strMiddlePath);
    std::string strTmpPath;
    const std::string strDownload = GetTmpFilePathName(strTarget, strTmpPath);
    // The download path needs its own check, because its "tmp" folder could be a symbolic link
    // even when the target's folder is not.
    if (!IsWritableTarget(strTarget) || !IsWritableTarget(strDownload)) {
      bOk = false;
      continue;
    }
    // A file that already matches is neither fetched nor counted for a restart, so a repeated run
    // fetches just what is still missing.
    if (CUtility::CalDigest(strTarget) == file.m_strDigest) continue;

    // The user closed the progress window: the rest is not fetched either.
    if (m_bDownloadClosed) {
      bOk = false;
      break;
    }
    // The downloader gets the folder, not the file name, so the file it writes there must have the
    // name in strDownload for the digest below to find it.
    if (m_Dlf.Download_File(file.m_strDownloadUrl.c_str(), strTmpPath.c_str(), &progress) != 0 ||
        m_bDownloadClosed) {
      FLOW_LOG(LOG_ERROR, "由于网络原因 %s 文件下载失败", strDownload.c_str());
      bOk = false;
      continue;
    }
    if (file.m_strReStart == "1") bRestart = true;
    const std::string strDownloadDigest = CUtility::CalDigest(strDownload);
    // Checked before installing, so a damaged or cut-off download does not replace the working
    // file.
    if (strDownloadDigest != file.m_strDigest) {
      FLOW_LOG(LOG_ERROR, "%s 文件下载失败,TmpDigestNew:%s,DigestNew:%s", strDownload.c_str(),
               strDownloadDigest.c_str(), file.m_strDigest.c_str());
      bOk = false;
    } else if (InstallDownloadedFile(strDownload, strTarget)) {
      FLOW_LOG(LOG_UP_RESULT, "资源文件：%s更新成功", strTarget.c_str());
    } else {
      FLOW_LOG(LOG_ERROR, "%s 文件可能被占用", strTarget.c_str());
      bOk = false;
    }
  }
  // A failure outranks a restart: if one file that asks for a restart was installed and another
  // failed, the result is 31, not 33.
  if (!bOk) return kNotAllUpdated;
  return bRestart ? kUpdatedRestart : kAllUpdated;
}
