/*
 * Pulls single values out of text files made of key=value lines. Each reader passes FirstLine a
 * visitor that looks for its key, stores what it finds in the caller's variables and answers true
 * to end the reading. The file is opened and closed within FirstLine, so nothing is kept between
 * calls.
 */
#include "OsRelease.h"

#include <cstdio>
#include <cstring>

namespace {

// Text after the line's first '=' up to its end, without the line break.
std::string ValueAfterEquals(const char* pszLine) {
  // Only the first '=' splits: "A=b=c" gives "b=c", and a line without one gives an empty text.
  const char* pszEquals = strchr(pszLine, '=');
  std::string strValue = pszEquals != nullptr ? pszEquals + 1 : "";
  while (!strValue.empty() && (strValue.back() == '\n' || strValue.back() == '\r')) strValue.pop_back();
  return strValue;
}

// Calls visit(line) for each line until it answers true; false when the
// file cannot be opened or no line was taken.
template <typename Visit>
bool FirstLine(const char* pszFile, Visit visit) {
  FILE* fp = fopen(pszFile, "r");
  if (fp == nullptr) return false;
  // fgets takes at most 255 characters, so a longer line reaches visit in pieces, each handled as
  // a line.
  char szLine[256];
  bool bFound = false;
  while (!bFound && fgets(szLine, sizeof(szLine), fp) != nullptr) bFound = visit(szLine);
  fclose(fp);
  return bFound;
}

}  // namespace

std::string UosSystemName(const char* pszOsVersionFile) {
  std::string strSystem, strEdition, strMinor;
  // Flags, not empty texts, record what was found: a bare "MinorVersion=" line counts as present
  // and yields "()".
  bool bSystem = false, bEdition = false, bMinor = false;
  FirstLine(pszOsVersionFile, [&](const char* pszLine) {
    if (strstr(pszLine, "SystemName[zh_CN]=") != nullptr) {
      strSystem = ValueAfterEquals(pszLine);
      bSystem = true;
    }
    if (strstr(pszLine, "EditionName[zh_CN]=") != nullptr) {
      strEdition = ValueAfterEquals(pszLine);
      bEdition = true;
    }
    if (strstr(pszLine, "MinorVersion=") != nullptr) {
      strMinor = ValueAfterEquals(pszLine);
      bMinor = true;
    }
    return bEdition && bMinor;
  });
  if (!(bSystem && bEdition && bMinor)) return std::string();
  return strSystem + "-" + strEdition + "(" + strMinor + ")";
}

bool ReleaseLineValue(const char* pszFile, const char* pszKey, std::string& strValue) {
  return FirstLine(pszFile, [&](const char* pszLine) {
    // The key matches anywhere in the line: "ID=" is also found in "VERSION_ID=".
    if (strstr(pszLine, pszKey) == nullptr) return false;
    strValue = ValueAfterEquals(pszLine);
    return true;
  });
}

bool ReleaseQuotedValue(const char* pszFile, const char* pszKeyWithQuote, std::string& strValue) {
  return FirstLine(pszFile, [&](const char* pszLine) {
    const char* pszAt = strstr(pszLine, pszKeyWithQuote);
    if (pszAt == nullptr) return false;
    const char* pszStart = pszAt + strlen(pszKeyWithQuote);
    const char* pszEnd = strchr(pszStart, '"');
    // Without a closing quote the search goes on to later lines, and strValue stays as it was.
    if (pszEnd == nullptr) return false;
    strValue.assign(pszStart, pszEnd);
    return true;
  });
}
