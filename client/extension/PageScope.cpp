/*
 * Reduces page addresses to two comparable forms, a resolved folder path or an origin with its
 * port, and tests documents against a list of each. Adding and checking go through the same
 * WebOrigin and ResolvedFilePath, so both sides are normalised alike and string comparison is
 * enough. A URL is tried as a web address first and as a file only when it yields no origin.
 * Serialize and Parse carry both lists as text, one entry a line.
 */
#include "PageScope.h"

#include <climits>
#include <cstdlib>
#include <sstream>

#include "BankList.h"

namespace {

std::string Lower(std::string strText) {
  for (char& c : strText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return strText;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false for a malformed escape or an encoded NUL.
bool PercentDecode(const std::string& strIn, std::string& strOut) {
  strOut.clear();
  for (size_t i = 0; i < strIn.size(); ++i) {
    if (strIn[i] != '%') {
      strOut += strIn[i];
      continue;
    }
    if (i + 2 >= strIn.size()) return false;
    const int nHigh = HexDigit(strIn[i + 1]);
    const int nLow = HexDigit(strIn[i + 2]);
    // A decoded NUL would end the path early at c_str() in RealPath, and a different file from the
    // one named would be resolved.
    if (nHigh < 0 || nLow < 0 || (nHigh == 0 && nLow == 0)) return false;
    strOut += static_cast<char>(nHigh * 16 + nLow);
    i += 2;
  }
  return true;
}

std::string RealPath(const std::string& strPath) {
  char szResolved[PATH_MAX];
  if (realpath(strPath.c_str(), szResolved) == nullptr) return std::string();
  return szResolved;
}

bool IsInside(const std::string& strPath, const std::string& strFolder) {
  if (strFolder == "/") return true;
  // The slash after the prefix keeps siblings out: "/opt/app2/x" begins with "/opt/app" but has
  // "2" at that place. The folder itself does not count as inside.
  return strPath.size() > strFolder.size() && strPath.compare(0, strFolder.size(), strFolder) == 0 &&
         strPath[strFolder.size()] == '/';
}

void AddUnique(std::vector<std::string>& vec, const std::string& strItem) {
  // The helpers report failure as an empty string, so callers can pass their results on unchecked.
  if (strItem.empty()) return;
  for (const std::string& strHave : vec)
    if (strHave == strItem) return;
  vec.push_back(strItem);
}

}  // namespace

std::string WebOrigin(const std::string& strUrl) {
  const size_t nSchemeEnd = strUrl.find("://");
  if (nSchemeEnd == std::string::npos) return std::string();
  const std::string strScheme = Lower(strUrl.substr(0, nSchemeEnd));
  if (strScheme != "http" && strScheme != "https") return std::string();
  const size_t nHostStart = nSchemeEnd + 3;
  size_t nHostEnd = strUrl.find_first_of("/?#", nHostStart);
  if (nHostEnd == std::string::npos) nHostEnd = strUrl.size();
  std::string strAuthority = strUrl.substr(nHostStart, nHostEnd - nHostStart);
  const size_t nAt = strAuthority.rfind('@');
  if (nAt != std::string::npos) strAuthority = strAuthority.substr(nAt + 1);
  std::string strHost = strAuthority;
  std::string strPort;
  const size_t nColon = strAuthority.rfind(':');
  // Colons inside an IPv6 literal do not start a port: "[::1]" has its last colon before the
  // bracket and gets the default port, while "[::1]:8080" is split.
  const size_t nBracket = strAuthority.rfind(']');
  if (nColon != std::string::npos && (nBracket == std::string::npos || nColon > nBracket)) {
    strHost = strAuthority.substr(0, nColon);
    strPort = strAuthority.substr(nColon + 1);
  }
  if (strHost.empty()) return std::string();
  for (char c : strPort)
    if (c < '0' || c > '9') return std::string();
  if (strPort.empty()) strPort = strScheme == "https" ? "443" : "80";
  // The round trip through a number drops leading zeros, so "0443" and "443" give the same origin.
  return strScheme + "://" + Lower(strHost) + ":" + std::to_string(atoi(strPort.c_str()));
}

std::string ResolvedFilePath(const std::string& strUrl) {
  if (Lower(strUrl.substr(0, 7)) != "file://") return std::string();
  std::string strRest = strUrl.substr(7);
  // Query and fragment are cut before decoding, since an encoded "%3F" or "%23" belongs to the
  // file name.
  const size_t nEnd = strRest.find_first_of("?#");
  if (nEnd != std::string::npos) strRest.resize(nEnd);
  const size_t nSlash = strRest.find('/');
  if (nSlash == std::string::npos) return std::string();
  const std::string strHost = Lower(strRest.substr(0, nSlash));
  if (!strHost.empty() && strHost != "localhost") return std::string();
  std::string strPath;
  if (!PercentDecode(strRest.substr(nSlash), strPath)) return std::string();
  return RealPath(strPath);
}

void PageScope::AddFolder(const std::string& strFolder) { AddUnique(m_vecFolders, RealPath(strFolder)); }

void PageScope::AddUrl(const std::string& strUrl) {
  const std::string strOrigin = WebOrigin(strUrl);
  if (!strOrigin.empty()) {
    AddUnique(m_vecOrigins, strOrigin);
    return;
  }
  const std::string strPath = ResolvedFilePath(strUrl);
  // An empty path, as for a file that does not exist, has no slash and adds nothing. For
  // "/start.html" the slash is at 0 and the folder is the root.
  const size_t nSlash = strPath.rfind('/');
  if (nSlash == std::string::npos) return;
  AddUnique(m_vecFolders, nSlash == 0 ? "/" : strPath.substr(0, nSlash));
}

void PageScope::AddSite(const std::string& strDomain, const std::string& strPort) {
  if (strDomain.empty()) return;
  // Without a port this gives two origins, port 80 for http and 443 for https; a port of "8443" is
  // used with both schemes.
  for (const char* pszScheme : {"http", "https"}) {
    std::string strUrl = std::string(pszScheme) + "://" + strDomain;
    if (!strPort.empty()) strUrl += ":" + strPort;
    AddUnique(m_vecOrigins, WebOrigin(strUrl + "/"));
  }
}

void PageScope::AddBank(const CBank& bank) {
  for (const CSite& site : bank.m_vectorUrls) AddUrl(site.m_strSiteURL);
  for (const CSite& site : bank.m_vectorSites) AddSite(site.m_strDomain, site.m_strPort);
}

bool PageScope::Allows(const std::string& strUrl) const {
  const std::string strOrigin = WebOrigin(strUrl);
  if (!strOrigin.empty()) {
    for (const std::string& strHave : m_vecOrigins)
      if (strHave == strOrigin) return true;
    return false;
  }
  // Resolved anew at each call, so a symlink is judged by where it points now.
  const std::string strPath = ResolvedFilePath(strUrl);
  if (strPath.empty()) return false;
  for (const std::string& strFolder : m_vecFolders)
    if (IsInside(strPath, strFolder)) return true;
  return false;
}

std::vector<std::string> PageScope::CorsAllowlist() const {
  std::vector<std::string> vecPatterns;
  for (const std::string& strOrigin : m_vecOrigins) {
    // Relies on the origin ending in a port, as WebOrigin writes it, so the last colon is the
    // port's even after a bracketed host. Origins that differ only in port give one pattern.
    const size_t nHostStart = strOrigin.find("://") + 3;
    const size_t nColon = strOrigin.rfind(':');
    AddUnique(vecPatterns, strOrigin.substr(0, nHostStart) + strOrigin.substr(nHostStart, nColon - nHostStart) + "/*");
  }
  return vecPatterns;
}

std::string PageScope::Serialize() const {
  std::string strText;
  for (const std::string& strFolder : m_vecFolders) strText += "folder " + strFolder + "\n";
  for (const std::string& strOrigin : m_vecOrigins) strText += "origin " + strOrigin + "\n";
  return strText;
}

PageScope PageScope::Parse(const std::string& strText) {
  PageScope scope;
  std::istringstream stream(strText);
  std::string strLine;
  while (std::getline(stream, strLine)) {
    // Entries are taken as they stand, without being resolved or normalised again; lines with
    // another prefix are ignored.
    if (strLine.compare(0, 7, "folder ") == 0) AddUnique(scope.m_vecFolders, strLine.substr(7));
    if (strLine.compare(0, 7, "origin ") == 0) AddUnique(scope.m_vecOrigins, strLine.substr(7));
  }
  return scope;
}
