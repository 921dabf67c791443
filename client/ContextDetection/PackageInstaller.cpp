/*
 * Gives the desktop's installer a checked private copy instead of the original file. The copy is
 * made first, its path goes to the start call as a writable argument, and it is removed once that
 * call returns, whatever the result.
 */
#include "PackageInstaller.h"

#include <string>
#include <vector>

#include "PrivateCopy.h"
#include "Utility.h"

InstallOutcome InstallVerifiedCopy(const std::string& strPackage, const std::string& strDigest,
                                   std::string& strInstaller) {
  const bool bKylin = CUtility::getOstype().find("kylin") != std::string::npos;
  // Set before the copy is made, so the caller can log the program's name even after
  // kCopyRejected.
  strInstaller = bKylin ? "pkexec" : "deepin-deb-installer";
  const std::string strCopy = MakeVerifiedPrivateCopy(strPackage, strDigest);
  if (strCopy.empty()) return InstallOutcome::kCopyRejected;

  std::vector<char> copy(strCopy.begin(), strCopy.end());
  copy.push_back('\0');
  char pkexec[] = "pkexec", dpkg[] = "dpkg", install[] = "-i", installer[] = "deepin-deb-installer";
  char* kylinArgs[] = {pkexec, dpkg, install, copy.data(), nullptr};
  char* otherArgs[] = {installer, copy.data(), nullptr};
  const int rc = bKylin ? CUtility::StartupProcess(pkexec, kylinArgs, true)
                        : CUtility::StartupProcess(installer, otherArgs, true);
  RemovePrivateCopy(strCopy);
  return rc == 0 ? InstallOutcome::kRan : InstallOutcome::kNotStarted;
}
