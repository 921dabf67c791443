/*
 * Asks dpkg for a package's status and cuts the version out of the answer; a failed run and a text
 * without a version both give an empty string.
 */
#include "SetupVersion.h"

#include <cstdio>

#include "ClientDefine.h"
#include "PackageStatus.h"

std::string SetupVersionFromStatus(const std::string& strStatus) {
  static const std::string kMarker = "Version";
  const size_t nMarker = strStatus.find(kMarker);
  if (nMarker == std::string::npos) return std::string();
  const size_t nColon = strStatus.find(':', nMarker + kMarker.size());
  if (nColon == std::string::npos) return std::string();
  // The line feed is required: "Version: 1.2" at the very end of the text gives an empty string,
  // with a line feed after it "1.2".
  const size_t nEnd = strStatus.find('\n', nColon + 1);
  if (nEnd == std::string::npos) return std::string();
  std::string strVersion;
  for (size_t i = nColon + 1; i < nEnd; ++i)
    if (strStatus[i] != ' ' && strStatus[i] != '\t') strVersion += strStatus[i];
  return strVersion;
}

std::string InstalledSetupVersion() {
  // dpkg runs with an argument vector, never through a shell.
  const std::string strPackage = std::string("harbrow") + BANK_CODE;
  char szDpkg[] = "dpkg";
  char szStatus[] = "-s";
  // The casts only meet the argv type; strPackage has to live until the run is over.
  char* const argv[] = {szDpkg, szStatus, const_cast<char*>(strPackage.c_str()), nullptr};
  std::string strOutput;
  if (!RunAndCapture(argv, strOutput)) {
    printf("[日志] dpkg 无法运行\n");
    return std::string();
  }
  const std::string strVersion = SetupVersionFromStatus(strOutput);
  printf("[日志] 已安装版本: %s\n", strVersion.c_str());
  return strVersion;
}
