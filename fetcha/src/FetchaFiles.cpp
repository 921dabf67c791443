// File-system helpers of the download object: the target name taken from the
// URL, the target folder, and a file's size.
#include "CFetcha.h"

#include <cstring>
#include <sys/stat.h>

const char* CFetcha::GetFileName(const char* pszUrl) {
  if (const char* slash = strrchr(pszUrl, '/')) return slash + 1;
  if (const char* backslash = strrchr(pszUrl, '\\')) return backslash + 1;
  return pszUrl;
}

void CFetcha::RecursiveCreateDirectory(const std::string& strPath) {
  if (strPath.size() <= 1) return;
  struct stat st;
  if (stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  if (mkdir(strPath.c_str(), 0755) == 0) return;
  const std::string::size_type slash = strPath.rfind('/');
  if (slash == std::string::npos) return;
  RecursiveCreateDirectory(strPath.substr(0, slash));
  // A second failure shows up when the worker opens the file.
  mkdir(strPath.c_str(), 0755);
}

long CFetcha::getFileSize(const char* pszPath) {
  struct stat st;
  if (stat(pszPath, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}
