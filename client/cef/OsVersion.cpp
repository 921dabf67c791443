#include "OsVersion.h"

#include <cstdio>
#include <cstring>

namespace {

// Text after the line's first '=' up to its end, without the line break.
std::string ValueAfterEquals(const char* pszLine) {
  const char* pszEquals = strchr(pszLine, '=');
  std::string strValue = pszEquals != nullptr ? pszEquals + 1 : "";
  while (!strValue.empty() && (strValue.back() == '\n' || strValue.back() == '\r')) strValue.pop_back();
  return strValue;
}

std::string UosVersion(const char* pszFile) {
  FILE* fp = fopen(pszFile, "r");
  if (fp == nullptr) return std::string();
  std::string strSystem, strEdition, strMinor;
  bool bSystem = false, bEdition = false, bMinor = false;
  char szLine[256];
  while (!(bEdition && bMinor) && fgets(szLine, sizeof(szLine), fp) != nullptr) {
    if (strstr(szLine, "SystemName[zh_CN]=") != nullptr) {
      strSystem = ValueAfterEquals(szLine);
      bSystem = true;
    }
    if (strstr(szLine, "EditionName[zh_CN]=") != nullptr) {
      strEdition = ValueAfterEquals(szLine);
      bEdition = true;
    }
    if (strstr(szLine, "MinorVersion=") != nullptr) {
      strMinor = ValueAfterEquals(szLine);
      bMinor = true;
    }
  }
  fclose(fp);
  if (!(bSystem && bEdition && bMinor)) return std::string();
  return strSystem + "-" + strEdition + "(" + strMinor + ")";
}

// The value of the first line that contains pszKey; false when none.
bool FirstLineValue(const char* pszFile, const char* pszKey, std::string& strValue) {
  FILE* fp = fopen(pszFile, "r");
  if (fp == nullptr) return false;
  char szLine[256];
  bool bFound = false;
  while (fgets(szLine, sizeof(szLine), fp) != nullptr) {
    if (strstr(szLine, pszKey) != nullptr) {
      strValue = ValueAfterEquals(szLine);
      bFound = true;
      break;
    }
  }
  fclose(fp);
  return bFound;
}

}  // namespace

std::string OsVersionJson(const std::string& strOsTag, const char* pszOsVersionFile, const char* pszOsReleaseFile) {
  std::string strValue;
  bool bFound = false;
  if (strOsTag.find("uos") != std::string::npos) {
    strValue = UosVersion(pszOsVersionFile);
    bFound = !strValue.empty();
  } else if (strOsTag.find("kylin") != std::string::npos) {
    bFound = FirstLineValue(pszOsReleaseFile, "VERSION=", strValue);
  } else if (strOsTag.find("deepin") != std::string::npos) {
    bFound = FirstLineValue(pszOsReleaseFile, "PRETTY_NAME=", strValue);
  }
  if (!bFound) return std::string();
  return "{\"osver\":\"" + strValue + "\"}";
}
