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
#include "RecordSegments.h"
#include "TestHooks.h"

const char* const kInstalledFileLinks[3] = {"harbrowmrv.sh", "install.sh", "client_ec.cfg"};

namespace {

using namespace foldertree;

// The refusal of another user's entry at the program folder's name (st as
// lstat gives it): one who can write the folder's parent can put a folder or
// a link of theirs there, and the refusal names them.
std::string ForeignEntryError(const struct stat& st, const std::string& strFolder) {
  const char* pszWhat = S_ISLNK(st.st_mode) ? "链接" : S_ISDIR(st.st_mode) ? "文件夹" : "文件";
  return "程序文件夹 " + strFolder + " 是另一个用户 " + UserLabel(st.st_uid) + " 的" + pszWhat + "，不能使用。";
}

// The refusal of a program folder that could not be opened (errno set):
// another user's entry at its name is named with its owner.
std::string NotOpenedError(int fdParent, const std::string& strBase, const std::string& strFolder) {
  const int nErr = errno;
  struct stat st {};
  if (fstatat(fdParent, strBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != geteuid())
    return ForeignEntryError(st, strFolder);
  errno = nErr;
  return SystemError("无法打开程序文件夹（不跟随链接）", strFolder);
}

// Gives the folder open at fd, just made by this start, the mode 0700
// whatever the umask made of it, when it is this user's.
void MadePrivate(int fd) {
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != 0700) fchmod(fd, 0700);
}

// mkdir -p for the parents; the parents may be links (a home on another
// disk). What it makes is the user's and 0700, whatever her umask.
bool MakeParents(const std::string& strFolder, std::string& strError) {
  for (std::string::size_type slash = strFolder.find('/', 1); slash != std::string::npos;
       slash = strFolder.find('/', slash + 1)) {
    const std::string strPart = strFolder.substr(0, slash);
    if (mkdir(strPart.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      strError = SystemError("无法创建", strPart);
      return false;
    }
    const int fd = open(strPart.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    MadePrivate(fd);
    if (fd >= 0) close(fd);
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
  if (symlinkat(strTarget.c_str(), fd, strTemp.c_str()) != 0 || renameat(fd, strTemp.c_str(), fd, pszName) != 0) {
    strError = SystemError("无法建立链接", strFolder + "/" + pszName);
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

// The notice of a folder set aside: its aside name on the first line, then
// the text. It is written beside the folder (NoticeRecordName) before the
// rename, moved into the new folder (kNoticeFile) once that is made, and
// removed from there once its box was answered, so that a start ended at
// any step leaves it pending.
std::string NoticeRecordName(const std::string& strBase) { return "." + strBase + ".set-aside"; }
constexpr const char* kNoticeFile = ".set-aside";
constexpr size_t kNoticeMax = 16384;

// What is true of the folder strFolder once set aside as strAsidePath.
std::string SetAsideFact(const std::string& strFolder, const std::string& strAsidePath) {
  return "程序文件夹 " + strFolder + " 曾对其他用户开放，或其中有不属于您或无法读取的内容。它已原样保留为 " +
         strAsidePath +
         "，其顶层已对其他用户关闭；其中的内容可能已被其他用户读取或更改，在其中留有打开的文件夹的人可能仍能进入。";
}

std::string SetAsideNotice(const std::string& strFolder, const std::string& strAsidePath) {
  return SetAsideFact(strFolder, strAsidePath) +
         "网银客户端已使用新的程序文件夹启动（用户类型、页面数据和日志从空开始），旧文件夹中您需要的内容请自行复制。";
}

// The name a file is written under before it takes its own name.
std::string WritingName(const std::string& strName) { return strName + ".new"; }

// Removes the entry strName of the folder open at fd when it is this
// user's (and no folder); another user's is left alone.
void RemoveOwnAt(int fd, const std::string& strName) {
  struct stat st {};
  if (fstatat(fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid() && !S_ISDIR(st.st_mode))
    unlinkat(fd, strName.c_str(), 0);
}

// Writes strText as the file strName of the folder open at fd, this user's
// and 0600, replacing one of that name in one step. Only the lock's holder
// writes: the name it writes under is a fixed one, which a start ended
// while writing leaves for the next to remove.
bool WriteFileAt(int fd, const std::string& strName, const std::string& strText) {
  const std::string strTemp = WritingName(strName);
  RemoveOwnAt(fd, strTemp);
  const int fdFile = openat(fd, strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fdFile < 0) return false;
  const bool bWritten = write(fdFile, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
  close(fdFile);
  if (bWritten && renameat(fd, strTemp.c_str(), fd, strName.c_str()) == 0) return true;
  unlinkat(fd, strTemp.c_str(), 0);
  return false;
}

// The file pszName of the folder open at fd when it is a regular file of
// this user's (no link followed), at most kNoticeMax bytes; false when none.
bool ReadOwnFileAt(int fd, const char* pszName, std::string& strText) {
  const int fdFile = openat(fd, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fdFile < 0) return false;
  struct stat st {};
  bool bOk = fstat(fdFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
             st.st_size <= static_cast<off_t>(kNoticeMax);
  strText.clear();
  char szBuffer[4096];
  for (ssize_t n; bOk && (n = read(fdFile, szBuffer, sizeof(szBuffer))) != 0;) {
    if (n < 0 || strText.size() + n > kNoticeMax) bOk = false;
    if (n > 0) strText.append(szBuffer, n);
  }
  close(fdFile);
  return bOk;
}

// Moves the notice record beside the folder into the folder open at fd,
// when it names a folder of this user's set aside there; one that names
// none (a start ended before its rename) is removed. Another user's entry
// at its name is left alone.
void AdoptNotice(int fdParent, const std::string& strBase, int fd) {
  const std::string strRecord = NoticeRecordName(strBase);
  RemoveOwnAt(fdParent, WritingName(strRecord));
  std::string strText;
  if (!ReadOwnFileAt(fdParent, strRecord.c_str(), strText)) return;
  const std::string strAside = strText.substr(0, strText.find('\n'));
  struct stat st {};
  const bool bNamesAside = IsAsideName(strAside, strBase) && strAside.find('/') == std::string::npos &&
                           fstatat(fdParent, strAside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                           st.st_uid == geteuid();
  if (!bNamesAside || renameat(fdParent, strRecord.c_str(), fd, kNoticeFile) != 0)
    unlinkat(fdParent, strRecord.c_str(), 0);
}

// Sets the folder strBase of the parent open at fdParent (open at fd, found
// open to others) aside whole: renamed in one step to a new name of the
// user's beside it, then its top closed to others through fd, and the
// System V records keyed from it removed. Nothing in it is read. The notice
// of it is written beside it first. strAside gets the new name.
bool SetAside(int fdParent, const std::string& strParent, const std::string& strBase, int fd, std::string& strAside,
              std::string& strError) {
  const std::string strFolder = strParent + "/" + strBase;
  const std::string strRecord = NoticeRecordName(strBase);
  bool bMoved = false;
  for (int nTry = 0; nTry < 100 && !bMoved; ++nTry) {
    strAside = "." + strBase + kAsideKinds[0] + UniqueSuffix();
    if (!WriteFileAt(fdParent, strRecord, strAside + "\n" + SetAsideNotice(strFolder, strParent + "/" + strAside))) {
      strError = SystemError("无法记下程序文件夹的提示", strParent + "/" + strRecord);
      return false;
    }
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
    const int nErr = errno;
    unlinkat(fdParent, strRecord.c_str(), 0);
    errno = nErr;
    strError = SystemError("无法将程序文件夹移到一旁", strFolder);
    return false;
  }
  AfterSetAside(strAside);
  CloseTop(fd);
  // What was renamed is what was looked at, unless another user who can
  // write the parent put his entry at the name meanwhile.
  struct stat stOpened {};
  struct stat stMoved {};
  if (fstat(fd, &stOpened) != 0 || fstatat(fdParent, strAside.c_str(), &stMoved, AT_SYMLINK_NOFOLLOW) != 0 ||
      stOpened.st_dev != stMoved.st_dev || stOpened.st_ino != stMoved.st_ino) {
    unlinkat(fdParent, strRecord.c_str(), 0);
    strError = "程序文件夹 " + strFolder + " 在移到一旁（作为 " + strParent + "/" + strAside + "）时被替换，不能使用。";
    return false;
  }
  // Its records' keys came from it: no later start has them.
  RemoveFolderSegments(stOpened);
  return true;
}

// Makes the folder strBase of the parent open at fdParent when missing and
// opens it (fd), checking that it is a folder of this user's.
bool OpenFolder(int fdParent, const std::string& strBase, const std::string& strFolder, int& fd,
                std::string& strError) {
  const bool bMade = mkdirat(fdParent, strBase.c_str(), 0700) == 0;
  if (!bMade && errno != EEXIST) {
    strError = SystemError("无法创建", strFolder);
    return false;
  }
  fd = openat(fdParent, strBase.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = NotOpenedError(fdParent, strBase, strFolder);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    strError = SystemError("无法读取", strFolder);
  } else if (st.st_uid != geteuid()) {
    strError = ForeignEntryError(st, strFolder);
  } else {
    if (bMade) MadePrivate(fd);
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
    strError = std::string(kProgramFolderVariable) + " 不是绝对路径：" + strValue;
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
    strError = "程序文件夹不是绝对路径：" + strFolder;
    return false;
  }
  if (!MakeParents(strFolder, strError)) return false;
  const std::string::size_type nSlash = strFolder.rfind('/');
  const std::string strParent = nSlash == 0 ? std::string("/") : strFolder.substr(0, nSlash);
  const std::string strBase = strFolder.substr(nSlash + 1);
  // The parent may be a link (a home on another disk); the folder may not.
  const int fdParent = open(strParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdParent < 0) {
    strError = SystemError("无法打开", strParent);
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
      strError = "无法检查程序文件夹：" + strDeep + " 在 " + std::to_string(kMaxDepth) +
                 " 层文件夹之下，客户端不检查更深的文件夹。";
      bOk = false;
    } else if (bSetAside) {
      strError = "新的程序文件夹 " + strFolder + " 对其他用户开放，不能使用。";
      bOk = false;
    } else {
      // Others could reach it, or could have and may still hold what they
      // opened: it goes whole, unread, and the client starts afresh.
      std::string strAside;
      bOk = SetAside(fdParent, strParentName, strBase, fd, strAside, strError);
      close(fd);
      fd = -1;
      if (bOk) {
        const std::string strAsidePath = strParentName + "/" + strAside;
        bOk = OpenFolder(fdParent, strBase, strFolder, fd, strError);
        if (bOk)
          vecNotices.push_back(SetAsideNotice(strFolder, strAsidePath));
        else
          strError = SetAsideFact(strFolder, strAsidePath) + "新的程序文件夹无法使用：" + strError;
      }
      bSetAside = true;
    }
  }
  if (bOk) AdoptNotice(fdParent, strBase, fd);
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

std::string PendingFolderNotice() {
  std::string strText;
  if (!ReadOwnFileAt(AT_FDCWD, kNoticeFile, strText)) return std::string();
  const std::string::size_type nLine = strText.find('\n');
  return nLine == std::string::npos ? std::string() : strText.substr(nLine + 1);
}

void ForgetFolderNotice() { unlinkat(AT_FDCWD, kNoticeFile, 0); }
