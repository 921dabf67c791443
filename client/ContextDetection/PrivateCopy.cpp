/*
 * Makes a copy of a package in a freshly created folder and compares the digest on that copy, not
 * on the source, so the file that was checked is the file the caller gets. Every folder holds a
 * single copy, which lets removal find the folder from the copy's path alone.
 */
#include "PrivateCopy.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "Utility.h"

namespace {

// A new folder of its own for one copy; empty when it cannot be made.
std::string MakePrivateFolder() {
  const char* pszTmp = getenv("TMPDIR");
  // A relative TMPDIR is ignored in favour of /tmp, as the path returned must not depend on the
  // working directory.
  std::string strTemplate = std::string(pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp") +
                            "/harbrow-install-XXXXXX";
  std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
  // mkdtemp overwrites the X's in place, so it needs a writable, terminated buffer instead of the
  // string itself.
  buffer.push_back('\0');
  // mkdtemp creates the folder exclusively with mode 0700.
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return buffer.data();
}

std::string BaseName(const std::string& strPath) {
  // "/a/b.deb" gives "b.deb"; a name without a slash comes back whole.
  const size_t slash = strPath.rfind('/');
  return slash == std::string::npos ? strPath : strPath.substr(slash + 1);
}

}  // namespace

std::string MakeVerifiedPrivateCopy(const std::string& strPackage, const std::string& strDigest) {
  if (strDigest.empty()) return std::string();
  const std::string strFolder = MakePrivateFolder();
  if (strFolder.empty()) return std::string();
  const std::string strCopy = strFolder + "/" + BaseName(strPackage);
  if (CUtility::copy_file(strPackage.c_str(), strCopy.c_str()) == 0 &&
      CUtility::CompareFileDigest(strCopy, strDigest))
    return strCopy;
  // Also right when the copy was never written: unlink then fails and rmdir still takes the empty
  // folder away.
  RemovePrivateCopy(strCopy);
  return std::string();
}

void RemovePrivateCopy(const std::string& strCopy) {
  const size_t slash = strCopy.rfind('/');
  if (slash == std::string::npos) return;
  // The file goes first because rmdir removes empty folders only.
  unlink(strCopy.c_str());
  rmdir(strCopy.substr(0, slash).c_str());
}
