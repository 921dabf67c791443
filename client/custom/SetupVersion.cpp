#include "SetupVersion.h"

#include <cstdio>

#include "ClientDefine.h"
#include "Utility.h"

std::string InstalledSetupVersion() {
  // dpkg runs with an argument vector; only its "Version:" line is read.
  std::string strClean;
  for (char c : CUtility::GetLocalSetupVersion(BANK_CODE))
    if (c != ' ') strClean += c;
  printf("[日志] 已安装版本: %s\n", strClean.c_str());
  return strClean;
}
