#pragma once
// All flow-log files of one process kind (file names containing strPrefix,
// as "logV8") below strFolder, read into one text.

#include <glib.h>

#include <string>

#include "TestSupport.h"

inline std::string FlowLogText(const std::string& strFolder, const std::string& strPrefix) {
  std::string strLog;
  GDir* pDir = g_dir_open(strFolder.c_str(), 0, nullptr);
  if (pDir == nullptr) return strLog;
  while (const char* pszName = g_dir_read_name(pDir))
    if (std::string(pszName).find(strPrefix) != std::string::npos)
      strLog += testsupport::ReadAll(strFolder + "/" + pszName);
  g_dir_close(pDir);
  return strLog;
}
