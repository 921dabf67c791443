/*
 * Decides where an update may write and puts a finished download in its place. The text checks
 * look only at names and folders, while IsWritableTarget judges the full path, so
 * RunResourceUpdate uses the former before building a path and the latter before downloading to
 * it.
 */
#include "UpdateTargets.h"

#include <unistd.h>

#include <cstdio>

#include "DetailedLog.h"
#include "ProgramFolder.h"
#include "ReplaceFile.h"
#include "Utility.h"

std::string ProgramFile(const std::string& strName) {
  return CUtility::getCurrentDirectory() + "/" + strName;
}

bool IsWritableTarget(const std::string& strPath) {
  if (IsInsideProgramFolder(CUtility::getCurrentDirectory(), strPath)) return true;
  FLOW_LOG(LOG_ERROR, "目标不在程序目录内或经过符号链接，不写入: %s", strPath.c_str());
  return false;
}

// An address without "/" gives an empty name, which IsPlainFileName refuses; ResourceFileName
// would pass the same text on whole.
std::string PackageFileName(const std::string& strUrl) {
  const std::string::size_type slash = strUrl.rfind('/');
  return slash == std::string::npos ? std::string() : strUrl.substr(slash + 1);
}

std::string ResourceFileName(const std::string& strUrl) {
  const std::string::size_type slash = strUrl.rfind('/');
  return slash == std::string::npos ? strUrl : strUrl.substr(slash + 1);
}

bool IsPlainFileName(const std::string& strName) {
  return !strName.empty() && strName != "." && strName != ".." &&
         strName.find('/') == std::string::npos;
}

bool IsInsideMiddlePath(const std::string& strMiddlePath) {
  if (!strMiddlePath.empty() && strMiddlePath[0] == '/') return false;
  std::string::size_type start = 0;
  while (start <= strMiddlePath.size()) {
    std::string::size_type end = strMiddlePath.find('/', start);
    if (end == std::string::npos) end = strMiddlePath.size();
    // Whole segments are compared: "a/../b" is refused at its second segment, while "a..b" passes.
    // An empty path passes too.
    if (strMiddlePath.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool ReadWholeFile(const std::string& strPath, std::string& strData) {
  FILE* fp = fopen(strPath.c_str(), "rb");
  if (fp == nullptr) return false;
  char buffer[65536];
  size_t n = 0;
  strData.clear();
  while ((n = fread(buffer, 1, sizeof(buffer), fp)) > 0) strData.append(buffer, n);
  // fread returns 0 both at the end and on an error; without this test a partly read file would
  // count as whole.
  const bool bOk = ferror(fp) == 0;
  fclose(fp);
  return bOk;
}

bool InstallDownloadedFile(const std::string& strDownload, const std::string& strTarget) {
  std::string strData;
  if (!ReadWholeFile(strDownload, strData) || !ReplaceFileContents(strTarget, strData)) return false;
  // Removed only after the replacement succeeded; a leftover download does not change the result.
  unlink(strDownload.c_str());
  return true;
}
