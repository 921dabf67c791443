#include "PackageInstaller.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "Utility.h"

namespace {

// A new folder of its own for one copy; empty when it cannot be made.
std::string MakePrivateFolder() {
  const char* pszTmp = getenv("TMPDIR");
  std::string strTemplate = std::string(pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp") +
                            "/harbrow-install-XXXXXX";
  std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder exclusively with mode 0700.
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return buffer.data();
}

std::string BaseName(const std::string& strPath) {
  const size_t slash = strPath.rfind('/');
  return slash == std::string::npos ? strPath : strPath.substr(slash + 1);
}

}  // namespace

InstallOutcome InstallVerifiedCopy(const std::string& strPackage, const std::string& strDigest,
                                   std::string& strInstaller) {
  const bool bKylin = CUtility::getOstype().find("kylin") != std::string::npos;
  strInstaller = bKylin ? "pkexec" : "deepin-deb-installer";
  if (strDigest.empty()) return InstallOutcome::kCopyRejected;
  const std::string strFolder = MakePrivateFolder();
  if (strFolder.empty()) return InstallOutcome::kCopyRejected;
  const std::string strCopy = strFolder + "/" + BaseName(strPackage);

  InstallOutcome outcome = InstallOutcome::kCopyRejected;
  if (CUtility::copy_file(strPackage.c_str(), strCopy.c_str()) == 0 &&
      CUtility::CompareFileDigest(strCopy, strDigest)) {
    std::vector<char> copy(strCopy.begin(), strCopy.end());
    copy.push_back('\0');
    char pkexec[] = "pkexec", dpkg[] = "dpkg", install[] = "-i", installer[] = "deepin-deb-installer";
    char* kylinArgs[] = {pkexec, dpkg, install, copy.data(), nullptr};
    char* otherArgs[] = {installer, copy.data(), nullptr};
    const int rc = bKylin ? CUtility::StartupProcess(pkexec, kylinArgs, true)
                          : CUtility::StartupProcess(installer, otherArgs, true);
    outcome = rc == 0 ? InstallOutcome::kRan : InstallOutcome::kNotStarted;
  }
  unlink(strCopy.c_str());
  rmdir(strFolder.c_str());
  return outcome;
}
