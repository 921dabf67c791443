#include "ProgramFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "FolderTree.h"
#include "PerUserName.h"
#include "TestHooks.h"

const char* const kInstalledFileLinks[3] = {"harbrowmrv.sh", "install.sh", "client_ec.cfg"};

namespace {

using namespace foldertree;

// The refusal of another user's entry at the program folder's name (st as
// lstat gives it): one who can write the folder's parent can put a folder or
// a link of theirs there, and the refusal names them.
std::string ForeignEntryError(const struct stat& st, const std::string& strFolder) {
  const char* pszWhat = S_ISLNK(st.st_mode) ? "a link" : S_ISDIR(st.st_mode) ? "a folder" : "a file";
  return "the program folder " + strFolder + " is " + pszWhat + " of another user, " + UserLabel(st.st_uid) +
         ", and is not used";
}

// The refusal of a program folder that could not be opened (errno set):
// another user's entry at its name is named with its owner.
std::string NotOpenedError(int fdParent, const std::string& strBase, const std::string& strFolder) {
  const int nErr = errno;
  struct stat st {};
  if (fstatat(fdParent, strBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != geteuid())
    return ForeignEntryError(st, strFolder);
  errno = nErr;
  return SystemError("cannot open the program folder (a link is not followed)", strFolder);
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

// A folder found open to others is set aside under "." + name + ".open-"
// and a unique suffix; an earlier version's remake left ".new-" and ".old-"
// folders there. None of them is ever read again.
const char* const kAsideKinds[] = {".open-", ".new-", ".old-"};

bool IsAsideName(const std::string& strName, const std::string& strBase) {
  for (const char* pszKind : kAsideKinds) {
    const std::string strPrefix = "." + strBase + pszKind;
    if (strName.size() > strPrefix.size() && strName.compare(0, strPrefix.size(), strPrefix) == 0) return true;
  }
  return false;
}

// Test builds: a test acts right after a folder was set aside, before its
// top is closed.
#ifdef HARBROW_TEST_HOOKS
void (*g_pfnSetAsideHook)(const char*) = nullptr;
void AfterSetAside(const std::string& strAside) {
  if (g_pfnSetAsideHook != nullptr) g_pfnSetAsideHook(strAside.c_str());
}
#else
void AfterSetAside(const std::string&) {}
#endif

// Closes to others (0700) the folder open at fd when it is this user's.
void CloseTop(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) != 0700)
    fchmod(fd, 0700);
}

// Closes the top of every folder of this user's set aside beside the
// program folder, so that a start cut short between a folder's rename and
// its close leaves nothing open; nothing inside is read. One not hers is
// left alone.
void CloseSetAside(int fdParent, const std::string& strBase) {
  FolderNames names(fdParent);
  if (!names.IsOpen()) return;
  while (const char* pszName = names.Next()) {
    if (!IsAsideName(pszName, strBase)) continue;
    const int fd = openat(fdParent, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    CloseTop(fd);
    close(fd);
  }
}

// Six letters or digits, new at each call.
std::string UniqueSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long nCalls = 0;
  ++nCalls;
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    const unsigned long long nNow = static_cast<unsigned long long>(time(nullptr)) ^ getpid() ^ (nCalls << 24);
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(nNow >> (8 * i));
  }
  std::string strSuffix;
  for (const unsigned char nByte : bytes) strSuffix += kLetters[nByte % (sizeof(kLetters) - 1)];
  return strSuffix;
}

// Sets the folder strBase of the parent open at fdParent (open at fd, found
// open to others) aside whole: renamed in one step to a new name of the
// user's beside it, then its top closed to others through fd. Nothing in it
// is read. strAside gets the new name.
bool SetAside(int fdParent, const std::string& strParent, const std::string& strBase, int fd,
              std::string& strAside, std::string& strError) {
  const std::string strFolder = strParent + "/" + strBase;
  bool bMoved = false;
  for (int nTry = 0; nTry < 100 && !bMoved; ++nTry) {
    strAside = "." + strBase + kAsideKinds[0] + UniqueSuffix();
    bMoved = renameat2(fdParent, strBase.c_str(), fdParent, strAside.c_str(), RENAME_NOREPLACE) == 0;
    if (!bMoved && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the name is taken by an
      // empty private folder first, which the rename then replaces.
      const bool bMade = mkdirat(fdParent, strAside.c_str(), 0700) == 0;
      bMoved = bMade && renameat(fdParent, strBase.c_str(), fdParent, strAside.c_str()) == 0;
      if (bMade && !bMoved) {
        const int nErr = errno;
        unlinkat(fdParent, strAside.c_str(), AT_REMOVEDIR);
        errno = nErr == EEXIST ? ENOTEMPTY : nErr;
      }
    }
    if (!bMoved && errno != EEXIST) break;
  }
  if (!bMoved) {
    strError = SystemError("cannot set aside", strFolder);
    return false;
  }
  AfterSetAside(strAside);
  CloseTop(fd);
  // What was renamed is what was looked at, unless another user who can
  // write the parent put his entry at the name meanwhile.
  struct stat stOpened {}, stMoved {};
  if (fstat(fd, &stOpened) != 0 || fstatat(fdParent, strAside.c_str(), &stMoved, AT_SYMLINK_NOFOLLOW) != 0 ||
      stOpened.st_dev != stMoved.st_dev || stOpened.st_ino != stMoved.st_ino) {
    strError = "the program folder " + strFolder + " was replaced while it was set aside (as " + strParent + "/" +
               strAside + ") and is not used";
    return false;
  }
  return true;
}

// What the start that set the folder aside says, once.
std::string SetAsideNotice(const std::string& strFolder, const std::string& strAsidePath) {
  return "the program folder " + strFolder +
         " was open to other users (as an earlier version left it); it is kept, closed to them, as " +
         strAsidePath +
         "; what was in it may have been read or changed by them. The client has started with a new program "
         "folder (user type, page data and logs start empty): copy what you want of the earlier one yourself.";
}

// Makes the folder strBase of the parent open at fdParent when missing and
// opens it (fd), checking that it is a folder of this user's.
bool OpenFolder(int fdParent, const std::string& strBase, const std::string& strFolder, int& fd,
                std::string& strError) {
  if (mkdirat(fdParent, strBase.c_str(), 0700) != 0 && errno != EEXIST) {
    strError = SystemError("cannot create", strFolder);
    return false;
  }
  fd = openat(fdParent, strBase.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = NotOpenedError(fdParent, strBase, strFolder);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    strError = SystemError("cannot read", strFolder);
  } else if (st.st_uid != geteuid()) {
    strError = ForeignEntryError(st, strFolder);
  } else {
    return true;
  }
  close(fd);
  fd = -1;
  return false;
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
                          int* pnFolder, std::vector<std::string>* pvecNotices) {
  if (pnFolder != nullptr) *pnFolder = -1;
  std::vector<std::string> vecNotices;
  if (strFolder.empty() || strFolder[0] != '/') {
    strError = "the program folder is not an absolute path: " + strFolder;
    return false;
  }
  if (!MakeParents(strFolder, strError)) return false;
  const std::string::size_type nSlash = strFolder.rfind('/');
  const std::string strParent = nSlash == 0 ? std::string("/") : strFolder.substr(0, nSlash);
  const std::string strBase = strFolder.substr(nSlash + 1);
  // The parent may be a link (a home on another disk); the folder may not.
  const int fdParent = open(strParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdParent < 0) {
    strError = SystemError("cannot open", strParent);
    return false;
  }
  const std::string strParentName = strParent == "/" ? "" : strParent;
  CloseSetAside(fdParent, strBase);
  // From here on the folder is reached through this descriptor only: what
  // is checked is what is set aside, or linked into and entered.
  int fd = -1;
  bool bOk = OpenFolder(fdParent, strBase, strFolder, fd, strError);
  for (bool bSetAside = false; bOk;) {
    std::string strDeep;
    const Reach reach = OpenToOthers(fd, strFolder, strDeep);
    if (reach == Reach::kPrivate) break;
    if (reach == Reach::kTooDeep) {
      strError = "cannot check the program folder: " + strDeep;
      bOk = false;
    } else if (bSetAside) {
      strError = "the new program folder " + strFolder + " is open to others and is not used";
      bOk = false;
    } else {
      // Others could reach it, or could have and may still hold what they
      // opened: it goes whole, unread, and the client starts afresh.
      std::string strAside;
      bOk = SetAside(fdParent, strParentName, strBase, fd, strAside, strError);
      close(fd);
      fd = -1;
      if (bOk) {
        vecNotices.push_back(SetAsideNotice(strFolder, strParentName + "/" + strAside));
        bOk = OpenFolder(fdParent, strBase, strFolder, fd, strError);
      }
      bSetAside = true;
    }
  }
  close(fdParent);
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
  if (pvecNotices != nullptr) *pvecNotices = vecNotices;
  if (bOk && pnFolder != nullptr) {
    *pnFolder = fd;
  } else if (fd >= 0) {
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

#ifdef HARBROW_TEST_HOOKS
void SetFolderSetAsideHook(void (*pfnHook)(const char* pszAside)) { g_pfnSetAsideHook = pfnHook; }
#endif
