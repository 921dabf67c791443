/*
 * Splits a name at its first colon and tests the package and architecture parts character by
 * character.
 */
#include "PackageName.h"

namespace {

bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsDebianPackageName(const std::string& strName) {
  const size_t colon = strName.find(':');
  // Without a colon, find gives npos and substr takes the whole name; "libc6:amd64" gives "libc6"
  // here and "amd64" below.
  const std::string strPackage = strName.substr(0, colon);
  if (strPackage.size() < 2 || !IsLowerOrDigit(strPackage[0])) return false;
  for (char c : strPackage)
    if (!IsLowerOrDigit(c) && c != '+' && c != '-' && c != '.') return false;
  if (colon == std::string::npos) return true;
  const std::string strArch = strName.substr(colon + 1);
  if (strArch.empty()) return false;
  for (char c : strArch)
    if (!IsLowerOrDigit(c) && c != '-') return false;
  return true;
}
