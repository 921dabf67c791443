#pragma once
// PageScope: the documents that get the page object "zelq". Its functions
// read local files, cookies, logs and the client's identity, so only the
// bank's own pages have it:
//   - file:// pages inside the program folder or inside the folder of a
//     file:// SiteUrl of the bank list (symlinks and ".." resolved first);
//   - http(s) pages of the origin of a Url entry's SiteUrl, or on a Site
//     entry's domain and port (no port: the scheme's default);
//   - pages of the start URL's origin (file://: its folder).
// The browser process builds it from the bank list as loaded and hands it to
// the renderers as text; the same origins are exempt from CORS checks.

#include <string>
#include <vector>

class CBank;

class PageScope {
 public:
  void AddFolder(const std::string& strFolder);
  // A file:// URL adds its folder, an http(s) URL its origin; others nothing.
  void AddUrl(const std::string& strUrl);
  void AddSite(const std::string& strDomain, const std::string& strPort);
  void AddBank(const CBank& bank);

  bool Allows(const std::string& strUrl) const;
  // WebKit's CORS allow-list patterns for the http(s) origins.
  std::vector<std::string> CorsAllowlist() const;

  std::string Serialize() const;
  static PageScope Parse(const std::string& strText);

  const std::vector<std::string>& Folders() const { return m_vecFolders; }
  const std::vector<std::string>& Origins() const { return m_vecOrigins; }

 private:
  std::vector<std::string> m_vecFolders;  // resolved, no trailing slash
  std::vector<std::string> m_vecOrigins;  // "scheme://host:port", lower case
};

// "scheme://host:port" of an http(s) URL with the port spelt out, empty for
// any other URL.
std::string WebOrigin(const std::string& strUrl);
// The resolved path of a file:// URL's document, empty when the URL is not a
// local file URL or the file does not exist.
std::string ResolvedFilePath(const std::string& strUrl);
