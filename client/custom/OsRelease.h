#pragma once
// Readers of the system's release files ("/etc/os-version" on UOS,
// "/etc/os-release" elsewhere), shared by the environment check and the
// page's version query.

#include <string>

// UOS: SystemName[zh_CN] + "-" + EditionName[zh_CN] + "(" + MinorVersion +
// ")"; empty when the file cannot be read or one of the three is missing.
std::string UosSystemName(const char* pszOsVersionFile);

// The text after the first '=' of the first line containing pszKey, up to
// the line end (quotes kept); false when the file or the line is missing.
bool ReleaseLineValue(const char* pszFile, const char* pszKey, std::string& strValue);

// The text between the opening quote that ends pszKeyWithQuote (such as
// "PRETTY_NAME=\"") and the next quote, from the first line containing it.
bool ReleaseQuotedValue(const char* pszFile, const char* pszKeyWithQuote, std::string& strValue);
