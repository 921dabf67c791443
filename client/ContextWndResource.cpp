// The main window's resource unpacking: the login pages shipped as
// "res/login.zip" in the program folder (the working directory).
#include <cstdio>
#include <string>

#include "ContextWnd.h"
#include "DetailedLog.h"
#include "Utility.h"
#include "ZipFiles.h"

gpointer CContextWnd::ReleaseZipResourceThread(gpointer) {
  const std::string strFolder = CUtility::getCurrentDirectory();
  const std::string strArchive = strFolder + "/res/login.zip";
  const std::string strTarget = strFolder + "/login/";
  const int nRet = UnZip(strArchive.c_str(), strTarget.c_str(), nullptr);
  if (nRet != 0) {
    FLOW_LOG(LOG_ERROR, "Unzip login.zip failed, error code: %d", nRet);
    printf("Unzip login.zip failed, error code: %d\n", nRet);
    fflush(stdout);
  }
  return nullptr;
}
