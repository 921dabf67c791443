/*
 * Chooses the release file and the way to read it by a substring of the system tag, then wraps the
 * value as one JSON field.
 */
#include "OsVersion.h"

#include "OsRelease.h"

std::string OsVersionJson(const std::string& strOsTag, const char* pszOsVersionFile, const char* pszOsReleaseFile) {
  std::string strValue;
  bool bFound = false;
  if (strOsTag.find("uos") != std::string::npos) {
    strValue = UosSystemName(pszOsVersionFile);
    bFound = !strValue.empty();
  } else if (strOsTag.find("kylin") != std::string::npos) {
    bFound = ReleaseLineValue(pszOsReleaseFile, "VERSION=", strValue);
  } else if (strOsTag.find("deepin") != std::string::npos) {
    bFound = ReleaseLineValue(pszOsReleaseFile, "PRETTY_NAME=", strValue);
  }
  // A tag that matches no branch leaves bFound false, so it ends here like a failed lookup.
  if (!bFound) return std::string();
  return "{\"osver\":\"" + strValue + "\"}";
}
