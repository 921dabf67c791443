#include "ProgramFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

const char* const kInstalledFileLinks[3] = {"harbrowmrv.sh", "install.sh", "client_ec.cfg"};

namespace {

std::string SystemError(const std::string& strWhat, const std::string& strPath) {
  return strWhat + " " + strPath + ": " + strerror(errno);
}

// mkdir -p for the parents; the parents may be links (a home on another disk).
bool MakeParents(const std::string& strFolder, std::string& strError) {
  for (std::string::size_type slash = strFolder.find('/', 1); slash != std::string::npos;
       slash = strFolder.find('/', slash + 1)) {
    const std::string strPart = strFolder.substr(0, slash);
    if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
      strError = SystemError("cannot create", strPart);
      return false;
    }
  }
  return true;
}

// Points strLink at strTarget, replacing a link of that name in one step.
bool LinkInstalledFile(const std::string& strLink, const std::string& strTarget, std::string& strError) {
  struct stat st {};
  if (lstat(strLink.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return true;  // the user's own file
    std::vector<char> buf(4096);
    const ssize_t n = readlink(strLink.c_str(), buf.data(), buf.size() - 1);
    if (n >= 0 && std::string(buf.data(), n) == strTarget) return true;
  }
  const std::string strTemp = strLink + ".link-" + std::to_string(getpid());
  unlink(strTemp.c_str());
  if (symlink(strTarget.c_str(), strTemp.c_str()) != 0 || rename(strTemp.c_str(), strLink.c_str()) != 0) {
    strError = SystemError("cannot link", strLink);
    unlink(strTemp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string InstalledProgramFolder() {
  char szPath[4096];
  const ssize_t n = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
  if (n <= 0) return ".";
  szPath[n] = '\0';
  return dirname(szPath);
}

bool ChooseProgramFolder(const std::string& strInstalled, std::string& strFolder, std::string& strError) {
  const char* pszFolder = getenv(kProgramFolderVariable);
  if (pszFolder == nullptr || pszFolder[0] == '\0') {
    strFolder = strInstalled;
    return true;
  }
  std::string strValue = pszFolder;
  if (strValue[0] != '/') {
    strError = std::string(kProgramFolderVariable) + " is not an absolute path: " + strValue;
    return false;
  }
  while (strValue.size() > 1 && strValue.back() == '/') strValue.pop_back();
  strFolder = strValue;
  return true;
}

bool PrepareProgramFolder(const std::string& strFolder, const std::string& strInstalled, std::string& strError) {
  if (strFolder.empty() || strFolder[0] != '/') {
    strError = "the program folder is not an absolute path: " + strFolder;
    return false;
  }
  if (!MakeParents(strFolder, strError)) return false;
  if (mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    strError = SystemError("cannot create", strFolder);
    return false;
  }
  const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = SystemError("cannot open the program folder (a link is not followed)", strFolder);
    return false;
  }
  struct stat st {};
  bool bOk = fstat(fd, &st) == 0;
  if (!bOk) {
    strError = SystemError("cannot read", strFolder);
  } else if (st.st_uid != geteuid()) {
    strError = "the program folder belongs to another user: " + strFolder;
    bOk = false;
  } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    strError = SystemError("cannot make private", strFolder);
    bOk = false;
  }
  close(fd);
  if (!bOk) return false;
  if (strInstalled == strFolder) return true;
  for (const char* pszName : kInstalledFileLinks) {
    const std::string strTarget = strInstalled + "/" + pszName;
    if (access(strTarget.c_str(), F_OK) != 0) continue;
    if (!LinkInstalledFile(strFolder + "/" + pszName, strTarget, strError)) return false;
  }
  return true;
}

bool IsInsideProgramFolder(const std::string& strFolder, const std::string& strTarget) {
  if (strFolder.empty() || strFolder[0] != '/') return false;
  const std::string strRoot = strFolder == "/" ? std::string() : strFolder;
  if (strTarget.size() <= strRoot.size() + 1 || strTarget.compare(0, strRoot.size(), strRoot) != 0 ||
      strTarget[strRoot.size()] != '/')
    return false;
  std::string::size_type start = strRoot.size() + 1;
  bool bExists = true;
  while (start <= strTarget.size()) {
    std::string::size_type end = strTarget.find('/', start);
    if (end == std::string::npos) end = strTarget.size();
    const std::string strStep = strTarget.substr(start, end - start);
    if (strStep.empty() || strStep == "." || strStep == "..") return false;
    if (bExists) {
      struct stat st {};
      if (lstat(strTarget.substr(0, end).c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        bExists = false;
      } else if (S_ISLNK(st.st_mode)) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}
