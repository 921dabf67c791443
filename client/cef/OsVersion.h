#pragma once
// The operating-system version a bank page asks for: {"osver":"<value>"}
// from the release files of UOS, Kylin or deepin, or the empty text.

#include <string>

// strOsTag as CUtility::getOstype answers it. The value goes in unescaped:
// on Kylin and deepin it carries its own double quotes.
std::string OsVersionJson(const std::string& strOsTag, const char* pszOsVersionFile = "/etc/os-version",
                          const char* pszOsReleaseFile = "/etc/os-release");
