// The package and key-driver checks and their repairs: start a process that
// is not running, or download, verify and install the package.
#include <cstdio>
#include <mutex>

#include "ContextDetection.h"
#include "DetailedLog.h"
#include "PackageInstaller.h"
#include "PackageName.h"
#include "ProgramFolder.h"
#include "Utility.h"

namespace {

// Every detection object of the process repairs through this lock: they
// share the "Temp" folder, and two installers must not run at once.
std::mutex g_repairLock;

void SetTexts(CLanguage* pLan, const char* pszText) {
  pLan->m_strCHS = pszText;
  pLan->m_strCHT = pszText;
  pLan->m_strEN = pszText;
}

}  // namespace

// The fields a Setup and a USBKey entry share.
struct CContextDetection::PackageEntry {
  // From fills these by position, so its order must match the order of the members; the strings
  // share one type, and a swap would still compile.
  std::string strAppId, strLastVersion, strDownloadURL, strDigest, strVerCompareRule, strProcessPath;
  // Affects only how failures are logged, not how the package is checked or repaired.
  bool bKey;

  template <typename Entry>
  static PackageEntry From(const Entry& e, bool bKey) {
    return {e.m_strAppId, e.m_strLastVersion, e.m_strDownloadURL, e.m_strDigest,
            e.m_strVerCompareRule, e.m_strProcessPath, bKey};
  }
};

int CContextDetection::CheckandRepairSetup(CLanguage* pLan, int nIndex, bool bSet) {
  // A missing bank or a bad index answers 0 like a failed check, but leaves pLan untouched.
  if (m_pBank == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_pBank->m_vectorSetup.size()) return 0;
  return CheckAndRepair(pLan, PackageEntry::From(m_pBank->m_vectorSetup[nIndex], false), bSet);
}

int CContextDetection::CheckandRepairUSBKeyDriver(CLanguage* pLan, int nIndex, bool bSet, bool /*bMustUpdate*/) {
  if (m_pBank == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_pBank->m_vectorUSBkey.size()) return 0;
  return CheckAndRepair(pLan, PackageEntry::From(m_pBank->m_vectorUSBkey[nIndex], true), bSet);
}

// Not installed and outdated both answer 0; only the texts tell them apart. Each call asks dpkg
// again, which lets RepairInstall use it to see what an installer achieved.
int CContextDetection::CheckInstalled(CLanguage* pLan, const PackageEntry& entry) {
  const std::string strLocal = GetSetupversion(entry.strAppId);
  if (strLocal.empty()) {
    pLan->m_strCHS = "未安装";
    pLan->m_strCHT = "未安装";
    pLan->m_strEN = "Not Installed";
    return 0;
  }
  return setupcheck(entry.strLastVersion, strLocal, entry.strVerCompareRule, pLan);
}

int CContextDetection::CheckAndRepair(CLanguage* pLan, const PackageEntry& entry, bool bSet) {
  int nResult = CheckInstalled(pLan, entry);
  bool bStart = false;
  // Only a package that passed the version check is tested for its process, and an empty path
  // means there is none to test. bStart records that starting the process is enough, so the repair
  // does not reinstall.
  if (nResult == 1 && !entry.strProcessPath.empty() && !CUtility::IsProcessExist(entry.strProcessPath)) {
    pLan->m_strCHS = "进程未启动";
    pLan->m_strCHT = "进程未启动";
    pLan->m_strEN = "Process does not start";
    nResult = 0;
    bStart = true;
  }
  if (!bSet || nResult == 1) return nResult;

  // Taken after the check, so a call that only reports does not wait for a running repair. It is
  // held until the return and so covers download, installation and process start.
  std::lock_guard<std::mutex> repair(g_repairLock);
  if (!bStart) return RepairInstall(pLan, entry);

  std::vector<char> path(entry.strProcessPath.begin(), entry.strProcessPath.end());
  path.push_back('\0');
  char* args[] = {path.data(), nullptr};
  CUtility::StartupProcess(path.data(), args, false);
  // The start call's own result is not used: whether the process is found right afterwards
  // decides.
  if (CUtility::IsProcessExist(entry.strProcessPath)) {
    pLan->m_strCHS = "已安装 版本号:" + entry.strLastVersion;
    pLan->m_strCHT = "已安裝 版本號:" + entry.strLastVersion;
    pLan->m_strEN = "Installed Version:" + entry.strLastVersion;
    return 1;
  }
  pLan->m_strCHS = "进程未启动";
  pLan->m_strCHT = "進程未啟動";
  pLan->m_strEN = "Process does not start";
  return 0;
}

bool CContextDetection::Download(const std::string& strUrl, const std::string& strFolder) {
  // Both structures live on this stack frame, so Download_File must be done with them when it
  // returns. They are passed only when the window and the callback are both set; otherwise the
  // download runs without reports.
  SharedData data{m_pwnd, nullptr};
  CallbackParam param{&data, m_pdcb};
  const bool bReports = m_pwnd != nullptr && m_pdcb != nullptr;
  return m_Dlf.Download_File(strUrl.c_str(), strFolder.c_str(), bReports ? &param : nullptr) == 0;
}

int CContextDetection::RepairInstall(CLanguage* pLan, const PackageEntry& entry) {
  // An address ending in "/pool/tool_1.2.deb" gives "tool_1.2.deb"; one without a slash gives an
  // empty name, which is refused below.
  const size_t slash = entry.strDownloadURL.rfind('/');
  const std::string strName = slash == std::string::npos ? std::string() : entry.strDownloadURL.substr(slash + 1);
  const std::string strFolder = CUtility::getCurrentDirectory();
  // An address ending in "/" (or in "." or "..") names no file; without a
  // digest nothing can be accepted; a name that is no package name goes to
  // no program.
  if (!IsDebianPackageName(entry.strAppId) || strName.empty() || strName == "." || strName == ".." || strFolder.empty() || entry.strDigest.empty()) {
    SetTexts(pLan, "修复失败！");
    return 0;
  }
  const std::string strPackage = strFolder + "/" + strName;
  std::string strInstaller;
  // The package and its download are the program folder's own files, never
  // reached through a link.
  if (!IsInsideProgramFolder(strFolder, strPackage) || !IsInsideProgramFolder(strFolder, strFolder + "/Temp/" + strName)) {
    SetTexts(pLan, "修复失败！");
    FLOW_LOG(LOG_ERROR, "目标不在程序目录内或经过符号链接: %s", strPackage.c_str());
    return 0;
  }

  // A package already in the program folder with the right digest is installed without a download.
  if (CUtility::CompareFileDigest(strPackage, entry.strDigest)) {
    if (InstallVerifiedCopy(strPackage, entry.strDigest, strInstaller) != InstallOutcome::kRan) {
      SetTexts(pLan, "修复失败！");
      return 0;
    }
    return CheckInstalled(pLan, entry);
  }

  if (!Download(entry.strDownloadURL, strFolder + "/Temp")) {
    SetTexts(pLan, "修复失败，文件下载失败！");
    if (entry.bKey)
      FLOW_LOG(LOG_ERROR, "修复失败，文件下载失败");
    else
      FLOW_LOG(LOG_ERROR, "文件下载失败");
    return 0;
  }
  const std::string strDownloaded = strFolder + "/Temp/" + strName;
  const std::string strActual = CUtility::CalDigest(strDownloaded);
  // The comparison is exact, letter case included. An empty strActual cannot match, since an empty
  // strDigest was refused above.
  if (strActual != entry.strDigest) {
    SetTexts(pLan, "修复失败，文件下载失败！");
    if (entry.bKey)
      FLOW_LOG(LOG_ERROR, "摘要不一致，文件下载失败,newDigest: %s,tempFileDigest%s", entry.strDigest.c_str(),
               strActual.c_str());
    else
      FLOW_LOG(LOG_ERROR, "摘要不一致，文件下载失败,newDigest: %s,tempFileDigest:%s", entry.strDigest.c_str(),
               strActual.c_str());
    return 0;
  }
  // The file leaves Temp only after its digest matched and replaces an older package of that name,
  // so a later repair can find it without downloading. rename works only within one file system.
  if (rename(strDownloaded.c_str(), strPackage.c_str()) != 0) {
    SetTexts(pLan, "修复失败！");
    if (entry.bKey)
      printf("文件拷贝失败:,source:%s, dest:%s\n", strPackage.c_str(), strDownloaded.c_str());
    else
      FLOW_LOG(LOG_ERROR, "文件拷贝失败:,source:%s, dest:%s", strPackage.c_str(), strDownloaded.c_str());
    return 0;
  }
  if (InstallVerifiedCopy(strPackage, entry.strDigest, strInstaller) != InstallOutcome::kRan) {
    SetTexts(pLan, "修复失败！");
    FLOW_LOG(LOG_ERROR, "%s执行失败,%s安装包安装失败!", strInstaller.c_str(), strPackage.c_str());
  }
  // The installer's success shows only in the version check.
  return CheckInstalled(pLan, entry);
}
