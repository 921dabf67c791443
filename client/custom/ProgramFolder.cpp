#include "ProgramFolder.h"

#include <errno.h>
#include <dirent.h>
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

// Points the link pszName of the folder open at fd at strTarget, replacing a
// link of that name in one step.
bool LinkInstalledFile(int fd, const std::string& strFolder, const char* pszName, const std::string& strTarget,
                       std::string& strError) {
  struct stat st {};
  if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISLNK(st.st_mode)) return true;  // the user's own file
    std::vector<char> buf(4096);
    const ssize_t n = readlinkat(fd, pszName, buf.data(), buf.size() - 1);
    if (n >= 0 && std::string(buf.data(), n) == strTarget) return true;
  }
  const std::string strTemp = std::string(pszName) + ".link-" + std::to_string(getpid());
  unlinkat(fd, strTemp.c_str(), 0);
  if (symlinkat(strTarget.c_str(), fd, strTemp.c_str()) != 0 ||
      renameat(fd, strTemp.c_str(), fd, pszName) != 0) {
    strError = SystemError("cannot link", strFolder + "/" + pszName);
    unlinkat(fd, strTemp.c_str(), 0);
    return false;
  }
  return true;
}

constexpr int kMaxDepth = 64;

// Removes everything inside the folder open at fd (links are removed, never
// followed). False with strError when something stays.
bool EmptyFolder(int fd, const std::string& strPath, int nDepth, std::string& strError) {
  const int fdList = dup(fd);
  DIR* pDir = fdList < 0 ? nullptr : fdopendir(fdList);
  if (pDir == nullptr) {
    if (fdList >= 0) close(fdList);
    strError = SystemError("cannot read", strPath);
    return false;
  }
  bool bOk = true;
  while (dirent* pEntry = readdir(pDir)) {
    const char* pszName = pEntry->d_name;
    if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) continue;
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int fdSub = nDepth < kMaxDepth ? openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (fdSub < 0) {
        strError = SystemError("cannot remove", strEntry);
        bOk = false;
        break;
      }
      bOk = EmptyFolder(fdSub, strEntry, nDepth + 1, strError);
      close(fdSub);
      if (!bOk) break;
    }
    if (unlinkat(fd, pszName, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      strError = SystemError("cannot remove", strEntry);
      bOk = false;
      break;
    }
  }
  closedir(pDir);
  return bOk;
}

// After a folder was found open to others: removes from the folder open at
// fd every symbolic link and every entry of another user (a folder of
// another user with all it holds), and does the same in each of this
// user's sub-folders. False with strError when such an entry cannot be
// removed.
bool RemoveForeignEntries(int fd, const std::string& strPath, int nDepth, std::string& strError) {
  const int fdList = dup(fd);
  DIR* pDir = fdList < 0 ? nullptr : fdopendir(fdList);
  if (pDir == nullptr) {
    if (fdList >= 0) close(fdList);
    strError = SystemError("cannot read", strPath);
    return false;
  }
  bool bOk = true;
  while (bOk) {
    dirent* pEntry = readdir(pDir);
    if (pEntry == nullptr) break;
    const char* pszName = pEntry->d_name;
    if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) continue;
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool bForeign = st.st_uid != geteuid();
    if (S_ISDIR(st.st_mode)) {
      const int fdSub = nDepth < kMaxDepth ? openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (fdSub < 0) {
        strError = SystemError("cannot check", strEntry);
        bOk = false;
        break;
      }
      bOk = bForeign ? EmptyFolder(fdSub, strEntry, nDepth + 1, strError)
                     : RemoveForeignEntries(fdSub, strEntry, nDepth + 1, strError);
      close(fdSub);
      if (bOk && bForeign && unlinkat(fd, pszName, AT_REMOVEDIR) != 0) {
        strError = SystemError("cannot remove", strEntry);
        bOk = false;
      }
    } else if ((bForeign || S_ISLNK(st.st_mode)) && unlinkat(fd, pszName, 0) != 0) {
      strError = SystemError("cannot remove", strEntry);
      bOk = false;
    }
  }
  closedir(pDir);
  return bOk;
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

bool PrepareProgramFolder(const std::string& strFolder, const std::string& strInstalled, std::string& strError,
                          int* pnFolder) {
  if (pnFolder != nullptr) *pnFolder = -1;
  if (strFolder.empty() || strFolder[0] != '/') {
    strError = "the program folder is not an absolute path: " + strFolder;
    return false;
  }
  if (!MakeParents(strFolder, strError)) return false;
  if (mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    strError = SystemError("cannot create", strFolder);
    return false;
  }
  // From here on the folder is reached through this descriptor only: what
  // is checked is what is linked into and entered.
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
  } else if ((st.st_mode & 077) != 0) {
    // Others could enter it: made private, then whatever they may have put
    // there goes before anything in it is used.
    if (fchmod(fd, 0700) != 0) {
      strError = SystemError("cannot make private", strFolder);
      bOk = false;
    } else {
      bOk = RemoveForeignEntries(fd, strFolder, 0, strError);
    }
  }
  if (bOk && strInstalled != strFolder) {
    for (const char* pszName : kInstalledFileLinks) {
      const std::string strTarget = strInstalled + "/" + pszName;
      if (access(strTarget.c_str(), F_OK) != 0) continue;
      if (!LinkInstalledFile(fd, strFolder, pszName, strTarget, strError)) {
        bOk = false;
        break;
      }
    }
  }
  if (bOk && pnFolder != nullptr) {
    *pnFolder = fd;
  } else {
    close(fd);
  }
  return bOk;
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
