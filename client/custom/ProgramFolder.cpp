#include "ProgramFolder.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "PerUserName.h"
#include "TestHooks.h"

const char* const kInstalledFileLinks[3] = {"harbrowmrv.sh", "install.sh", "client_ec.cfg"};

namespace {

std::string SystemError(const std::string& strWhat, const std::string& strPath) {
  return strWhat + " " + strPath + ": " + strerror(errno);
}

// The names in the folder open at fd, "." and ".." left out. Read through a
// descriptor of its own: a dup would share (and move) the caller's reading
// position. When it cannot be opened, errno says why.
class FolderNames {
 public:
  explicit FolderNames(int fd) {
    const int fdList = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_pDir = fdList < 0 ? nullptr : fdopendir(fdList);
    if (m_pDir == nullptr && fdList >= 0) {
      const int nErr = errno;
      close(fdList);
      errno = nErr;
    }
  }
  ~FolderNames() {
    if (m_pDir != nullptr) closedir(m_pDir);
  }
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  bool IsOpen() const { return m_pDir != nullptr; }
  // The next name, or null after the last.
  const char* Next() {
    while (dirent* pEntry = readdir(m_pDir)) {
      const char* pszName = pEntry->d_name;
      if (strcmp(pszName, ".") != 0 && strcmp(pszName, "..") != 0) return pszName;
    }
    return nullptr;
  }

 private:
  DIR* m_pDir = nullptr;
};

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

constexpr int kMaxDepth = 64;

// The refusal text of a folder past kMaxDepth: the walks hold a descriptor
// for each folder on their way down and stop there.
std::string TooDeep(const std::string& strPath) {
  return strPath + " lies more than " + std::to_string(kMaxDepth) + " folders deep; the client goes no deeper";
}

// At most this many of the user's files a notice names; the rest it counts.
constexpr size_t kNamedFiles = 10;

// Paths of the user's files, the first kNamedFiles kept (each with why),
// all counted.
struct NamedFiles {
  std::vector<std::string> vecNamed;
  long nCount = 0;
  void Add(const std::string& strPath, const std::string& strWhy) {
    if (vecNamed.size() < kNamedFiles) vecNamed.push_back(strPath + " (" + strWhy + ")");
    ++nCount;
  }
  void Merge(const NamedFiles& inner) {
    for (const std::string& strNamed : inner.vecNamed)
      if (vecNamed.size() < kNamedFiles) vecNamed.push_back(strNamed);
    nCount += inner.nCount;
  }
  // The named paths (strBelow taken off their start), then the count of
  // the rest.
  std::string Text(const std::string& strBelow = std::string()) const {
    std::string strText;
    for (const std::string& strNamed : vecNamed)
      strText += (strText.empty() ? "" : ", ") +
                 (strNamed.compare(0, strBelow.size(), strBelow) == 0 ? strNamed.substr(strBelow.size()) : strNamed);
    if (nCount > static_cast<long>(vecNamed.size()))
      strText += " and " + std::to_string(nCount - static_cast<long>(vecNamed.size())) + " more";
    return strText;
  }
};

// What a removal had to leave: entries of other users it cannot remove,
// with the first such owner; and the user's own entries that stay, named
// below the folder removed (nBase: the length of its path and a slash).
struct Kept {
  explicit Kept(std::string::size_type nBaseLength) : nBase(nBaseLength) {}
  std::string::size_type nBase;
  bool bAny = false;
  uid_t owner = 0;
  NamedFiles own;     // the user's entries that stay, with why
  long nRemoved = 0;  // entries of the user's own that did go
  void Add(uid_t uid) {
    if (!bAny) owner = uid;
    bAny = true;
  }
  void KeepOwn(const std::string& strPath, const std::string& strWhy) {
    own.Add(strPath.size() > nBase ? strPath.substr(nBase) : strPath, strWhy);
  }
  bool Holds() const { return bAny || own.nCount > 0; }
  void Merge(const Kept& inner) {
    if (inner.bAny) Add(inner.owner);
    own.Merge(inner.own);
    nRemoved += inner.nRemoved;
  }
};

// The folder a leftover's files are compared with before they go: a file of
// the user's is removed only where that folder holds a regular file of hers
// at the same place with the same bytes. kNoTarget: no comparison,
// everything of the user's goes (her own unfinished copy); -1: a folder the
// program folder lacks, so every file of hers below it stays.
constexpr int kNoTarget = -2;

// The regular file pszName of this user's in the folder open at fd, opened
// for reading without following a link (a FIFO swapped in does not block);
// -1 for anything else, errno set.
int OpenOwnFile(int fd, const char* pszName) {
  const int fdFile = openat(fd, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fdFile >= 0 && (fstat(fdFile, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    close(fdFile);
    errno = EINVAL;
    return -1;
  }
  return fdFile;
}

// True when the files open at fdA and fdB hold the same bytes.
bool SameBytes(int fdA, int fdB) {
  struct stat stA {}, stB {};
  if (fstat(fdA, &stA) != 0 || fstat(fdB, &stB) != 0 || stA.st_size != stB.st_size) return false;
  std::vector<char> bufA(1 << 16), bufB(1 << 16);
  for (off_t nAt = 0;;) {
    const ssize_t nA = pread(fdA, bufA.data(), bufA.size(), nAt);
    if (nA < 0 && errno == EINTR) continue;
    if (nA < 0) return false;
    ssize_t nB = 0;
    while (nB < nA) {
      const ssize_t n = pread(fdB, bufB.data() + nB, nA - nB, nAt + nB);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      nB += n;
    }
    if (nA == 0) {
      char c = 0;
      return pread(fdB, &c, 1, nAt) == 0;
    }
    if (memcmp(bufA.data(), bufB.data(), nA) != 0) return false;
    nAt += nA;
  }
}

// Removes the user's regular file pszName of the folder open at fd where the
// folder open at fdTarget holds a regular file of hers of that name with
// the same bytes. Both are opened without following a link and compared as
// opened; the name then goes only while it still is the file compared (in
// another user's folder he can swap names at any time: what he swaps in
// between that check and the removal is beyond the client's reach). False
// with strWhy when the file stays.
bool RemoveIfHeld(int fd, const char* pszName, int fdTarget, std::string& strWhy) {
  const int fdFile = OpenOwnFile(fd, pszName);
  if (fdFile < 0) {
    strWhy = errno == EINVAL || errno == ELOOP ? "replaced meanwhile" : std::string("unreadable: ") + strerror(errno);
    return false;
  }
  const int fdHeld = fdTarget >= 0 ? OpenOwnFile(fdTarget, pszName) : -1;
  bool bSame = fdHeld >= 0 && SameBytes(fdFile, fdHeld);
  if (!bSame) strWhy = fdHeld >= 0 ? "differs from the program folder's" : "not in the program folder";
  struct stat stOpened {}, stNamed {};
  if (bSame && (fstat(fdFile, &stOpened) != 0 || fstatat(fd, pszName, &stNamed, AT_SYMLINK_NOFOLLOW) != 0 ||
                stOpened.st_dev != stNamed.st_dev || stOpened.st_ino != stNamed.st_ino)) {
    strWhy = "replaced meanwhile";
    bSame = false;
  }
  if (bSame && unlinkat(fd, pszName, 0) != 0) {
    strWhy = std::string("cannot be removed: ") + strerror(errno);
    bSame = false;
  }
  if (fdHeld >= 0) close(fdHeld);
  close(fdFile);
  return bSame;
}

// The counterpart in the folder open at fdTarget of the sub-folder pszName:
// a folder of this user's opened (the caller closes it), else -1.
int OpenCounterpart(int fdTarget, const char* pszName) {
  if (fdTarget == kNoTarget) return kNoTarget;
  if (fdTarget < 0) return -1;
  const int fd = openat(fdTarget, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Removes everything inside the folder open at fd (links are removed, never
// followed). Without pKept anything that stays is a failure. With it,
// nothing of the user's is lost and nothing stops the removal: what another
// user owns (or holds entries in) is passed by and noted there, and so is
// each entry of the user's that stays (a regular file the counterpart of
// this folder in the program folder, fdTarget, lacks with its bytes, one
// she cannot remove from another user's folder, one that cannot be read).
// False with strError when something stays without pKept.
bool EmptyFolder(int fd, const std::string& strPath, int nDepth, std::string& strError, Kept* pKept = nullptr,
                 int fdTarget = kNoTarget) {
  FolderNames names(fd);
  if (!names.IsOpen()) {
    strError = SystemError("cannot read", strPath);
    return false;
  }
  struct stat stHere {};
  const bool bTheirFolder = fstat(fd, &stHere) == 0 && stHere.st_uid != geteuid();
  bool bOk = true;
  while (const char* pszName = names.Next()) {
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool bTheirs = pKept != nullptr && st.st_uid != geteuid();
    if (pKept != nullptr && !bTheirs && S_ISREG(st.st_mode)) {
      std::string strWhy;
      if (RemoveIfHeld(fd, pszName, fdTarget, strWhy)) {
        ++pKept->nRemoved;
      } else {
        pKept->KeepOwn(strEntry, strWhy);
      }
      continue;
    }
    bool bHoldsKept = false;
    if (S_ISDIR(st.st_mode)) {
      const bool bTooDeep = nDepth >= kMaxDepth;
      const int fdSub = bTooDeep ? -1 : openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const std::string strWhy = bTooDeep ? TooDeep(strEntry) : std::string(strerror(errno));
      if (fdSub < 0 && !bTheirs) {
        if (pKept == nullptr) {
          strError = bTooDeep ? "cannot remove " + TooDeep(strEntry) : SystemError("cannot remove", strEntry);
          bOk = false;
          break;
        }
        pKept->KeepOwn(strEntry + "/", "cannot be read: " + strWhy);
        continue;
      }
      if (fdSub >= 0) {
        Kept inner(pKept != nullptr ? pKept->nBase : 0);
        const int fdTargetSub = pKept != nullptr ? OpenCounterpart(fdTarget, pszName) : kNoTarget;
        bOk = EmptyFolder(fdSub, strEntry, nDepth + 1, strError, pKept != nullptr ? &inner : nullptr, fdTargetSub);
        if (fdTargetSub >= 0) close(fdTargetSub);
        close(fdSub);
        if (!bOk && pKept != nullptr) {
          // A folder that cannot be read stays, with all it holds.
          bOk = true;
          if (bTheirs) {
            inner.Add(st.st_uid);
          } else {
            inner.KeepOwn(strEntry + "/", strError);
          }
          strError.clear();
        }
        if (!bOk) break;
        if (pKept != nullptr) {
          bHoldsKept = inner.Holds();
          pKept->Merge(inner);
        }
      }
    }
    if (unlinkat(fd, pszName, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      if (bTheirs || bHoldsKept) {
        if (bTheirs) pKept->Add(st.st_uid);
        continue;
      }
      if (pKept != nullptr && bTheirFolder) {
        // Hers, in a folder of his she cannot write.
        pKept->KeepOwn(strEntry, std::string("cannot be removed: ") + strerror(errno));
        continue;
      }
      strError = SystemError("cannot remove", strEntry);
      bOk = false;
      break;
    }
    if (pKept != nullptr && !bTheirs) ++pKept->nRemoved;
  }
  return bOk;
}

// Whether others can reach the folder open at fd: open when it, or any
// folder or regular file in it at any depth, has group or other bits
// (something others could reach, or could have reached and kept open).
// Links are not judged by their bits; a sub-folder that cannot be opened
// (another user's) is not entered. kTooDeep (strDeep names where) when the
// user's own folders go deeper than the check can follow.
enum class Reach { kPrivate, kOpen, kTooDeep };

Reach OpenToOthers(int fd, const std::string& strPath, int nDepth, std::string& strDeep) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) return Reach::kOpen;
  FolderNames names(fd);
  if (!names.IsOpen()) return Reach::kOpen;
  Reach reach = Reach::kPrivate;
  while (reach == Reach::kPrivate) {
    const char* pszName = names.Next();
    if (pszName == nullptr) break;
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if ((st.st_mode & 077) != 0) reach = Reach::kOpen;
    } else if (S_ISDIR(st.st_mode)) {
      const std::string strEntry = strPath + "/" + pszName;
      if ((st.st_mode & 077) != 0) {
        reach = Reach::kOpen;
        break;
      }
      if (nDepth >= kMaxDepth) {
        strDeep = TooDeep(strEntry);
        reach = Reach::kTooDeep;
        break;
      }
      const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fdSub < 0) continue;
      reach = OpenToOthers(fdSub, strEntry, nDepth + 1, strDeep);
      close(fdSub);
    }
  }
  return reach;
}

// Test builds: a test acts right after the copy read an entry.
#ifdef HARBROW_TEST_HOOKS
void (*g_pfnCopyHook)(const char*) = nullptr;
void AfterCopied(const std::string& strPath) {
  if (g_pfnCopyHook != nullptr) g_pfnCopyHook(strPath.c_str());
}
#else
void AfterCopied(const std::string&) {}
#endif

// Copies the regular file of this user open at fdIn into a new file
// pszName of the folder open at fdTo (owner bits only, times kept). The copy
// is made unnamed and named once complete, so a copy cut short leaves no
// part of a file under its name. A file that cannot be read is left out,
// noted in notCopied: false (strError) only when the new folder cannot take
// the copy.
bool CopyOwnFile(int fdIn, int fdTo, const char* pszName, const std::string& strPath, NamedFiles& notCopied,
                 std::string& strError) {
  struct stat st {};
  if (fstat(fdIn, &st) != 0) {
    notCopied.Add(strPath, strerror(errno));
    return true;
  }
  bool bNamed = false;
  int fdOut = openat(fdTo, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fdOut < 0) {
    // A file system without unnamed files.
    fdOut = openat(fdTo, pszName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bNamed = true;
  }
  if (fdOut < 0) {
    strError = SystemError("cannot copy", strPath);
    return false;
  }
  int nReadError = 0;
  bool bOk = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(fdIn, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      nReadError = errno;
      break;
    }
    for (ssize_t nDone = 0; bOk && nDone < n;) {
      const ssize_t w = write(fdOut, buffer.data() + nDone, n - nDone);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) bOk = false;
      else nDone += w;
    }
    if (!bOk) break;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (bOk && nReadError == 0) bOk = fchmod(fdOut, st.st_mode & 0700) == 0 && futimens(fdOut, times) == 0;
  if (bOk && nReadError == 0 && !bNamed) {
    const std::string strOut = "/proc/self/fd/" + std::to_string(fdOut);
    bOk = linkat(AT_FDCWD, strOut.c_str(), fdTo, pszName, AT_SYMLINK_FOLLOW) == 0;
  }
  if (!bOk) strError = SystemError("cannot copy", strPath);
  if (close(fdOut) != 0 && bOk && nReadError == 0) {
    strError = SystemError("cannot copy", strPath);
    bOk = false;
  }
  if (nReadError != 0 && bOk) {
    if (bNamed) unlinkat(fdTo, pszName, 0);
    notCopied.Add(strPath, strerror(nReadError));
  }
  return bOk;
}

// True when the folder open at fd holds a regular file of the user's, in it
// or in one of the user's own folders at any depth: what a remake would
// copy. Other users' folders are entered only with bEnterTheirs (where the
// user can read them). A leftover kept for another user's entries holds none
// in her own folders; one of the user's own folders that cannot be read
// counts as holding some.
bool HoldsOwnFiles(int fd, int nDepth, bool bEnterTheirs = false) {
  FolderNames names(fd);
  if (!names.IsOpen()) return true;
  bool bHolds = false;
  while (!bHolds) {
    const char* pszName = names.Next();
    if (pszName == nullptr) break;
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool bOwn = st.st_uid == geteuid();
    if (S_ISREG(st.st_mode)) {
      bHolds = bOwn;
    } else if (S_ISDIR(st.st_mode) && (bOwn || bEnterTheirs)) {
      const int fdSub =
          nDepth < kMaxDepth ? openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (fdSub < 0) {
        bHolds = bOwn;
      } else {
        bHolds = HoldsOwnFiles(fdSub, nDepth + 1, bEnterTheirs);
        close(fdSub);
      }
    }
  }
  return bHolds;
}

// Copies the user's own regular files and folders (at any depth) of the
// folder open at fdFrom into the empty private folder open at fdTo; links,
// other users' entries and anything else stay behind. A folder of another
// user's that the user can read and that holds files of hers (her sticky
// folder in a folder left open, say) is copied as a folder of the user's
// with only those files. Each entry is opened first and copied as opened:
// where another user swaps two names meanwhile (in a folder of his), each
// copy holds what was read, and the removal compares by bytes. What of the
// user's cannot be read (or lies too deep) stays out, noted in notCopied;
// false (strError) only when the new folder cannot take a copy.
bool CopyOwnTree(int fdFrom, int fdTo, const std::string& strPath, int nDepth, NamedFiles& notCopied,
                 std::string& strError) {
  FolderNames names(fdFrom);
  if (!names.IsOpen()) {
    notCopied.Add(strPath + "/", strerror(errno));
    return true;
  }
  bool bOk = true;
  while (bOk) {
    const char* pszName = names.Next();
    if (pszName == nullptr) break;
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fdFrom, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool bOwn = st.st_uid == geteuid();
    const bool bDir = S_ISDIR(st.st_mode);
    if (!(bDir || (S_ISREG(st.st_mode) && bOwn))) continue;  // links, another user's files, the rest
    if (bDir && nDepth >= kMaxDepth) {
      if (bOwn) notCopied.Add(strEntry + "/", TooDeep(strEntry));
      continue;
    }
    const int fdEntry =
        openat(fdFrom, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (bDir ? O_DIRECTORY : 0));
    if (fdEntry < 0) {
      // Hers and unreadable: it stays where it is, named. Replaced meanwhile
      // by a link or something else: what it is now stays.
      if (bOwn && errno != ELOOP && errno != ENXIO && errno != ENOTDIR)
        notCopied.Add(strEntry + (bDir ? "/" : ""), strerror(errno));
      continue;
    }
    struct stat stOpened {};
    if (fstat(fdEntry, &stOpened) == 0 && S_ISREG(stOpened.st_mode) && !bDir && stOpened.st_uid == geteuid()) {
      bOk = CopyOwnFile(fdEntry, fdTo, pszName, strEntry, notCopied, strError);
    } else if (bDir && S_ISDIR(stOpened.st_mode) &&
               (stOpened.st_uid == geteuid() || HoldsOwnFiles(fdEntry, nDepth + 1, true))) {
      int fdNew = -1;
      if (mkdirat(fdTo, pszName, 0700) != 0 ||
          (fdNew = openat(fdTo, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        strError = SystemError("cannot copy", strEntry);
        bOk = false;
      } else {
        bOk = CopyOwnTree(fdEntry, fdNew, strEntry, nDepth + 1, notCopied, strError);
        close(fdNew);
      }
    }
    close(fdEntry);
    if (bOk) AfterCopied(strEntry);
  }
  return bOk;
}

// Closes the folder open at fd and the user's own folders in it, at any
// depth, to others (0700), where the user can; in other users' folders she
// can read, only her folders are closed. Closed, nobody else can add to
// her folders, rename or remove in them, or set their times: a leftover is
// closed before it is read, and so is a folder before a remake copies it.
// True when a mode was changed.
bool CloseToOthers(int fd, int nDepth) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  bool bChanged = false;
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0700) bChanged = fchmod(fd, 0700) == 0;
  if (nDepth >= kMaxDepth) return bChanged;
  FolderNames names(fd);
  if (!names.IsOpen()) return bChanged;
  while (const char* pszName = names.Next()) {
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdSub < 0) continue;
    if (CloseToOthers(fdSub, nDepth + 1)) bChanged = true;
    close(fdSub);
  }
  return bChanged;
}

// Removes the folder pszName of the folder open at fdParent with all it
// holds (links are removed, never followed). With pKept, the folder is
// closed to others first (pbClosed: whether that changed a mode), and
// another user's entries that cannot go stay in it, and so do the user's
// files that the program folder open at fdTarget lacks with their bytes
// (EmptyFolder); the folder then stays too (true).
bool RemoveTree(int fdParent, const char* pszName, const std::string& strPath, std::string& strError,
                Kept* pKept = nullptr, int fdTarget = kNoTarget, bool* pbClosed = nullptr) {
  const int fd = openat(fdParent, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = SystemError("cannot remove", strPath);
    return false;
  }
  if (pbClosed != nullptr) *pbClosed = CloseToOthers(fd, 0);
  auto kept = [&] { return pKept != nullptr && pKept->Holds(); };
  // A start that found another one running may write its user type into
  // the old folder it opened before the swap: what came meanwhile goes in
  // another round.
  bool bOk = true;
  bool bGone = false;
  int nErr = 0;
  for (int nRound = 0; nRound < 4; ++nRound) {
    bOk = EmptyFolder(fd, strPath, 0, strError, pKept, fdTarget);
    if (!bOk) break;
    if (unlinkat(fdParent, pszName, AT_REMOVEDIR) == 0) {
      bGone = true;
      break;
    }
    nErr = errno;
    if (nErr != ENOTEMPTY || kept()) break;
  }
  close(fd);
  if (!bOk) return false;
  if (bGone || kept()) return true;
  errno = nErr;
  strError = SystemError("cannot remove", strPath);
  return false;
}

// A remake leaves, while it runs, the new copy at "." + name + ".new-XXXXXX"
// beside the folder (after the swap that name holds the old folder), and,
// where the file system cannot swap two names in one step, the old folder
// at "." + name + ".old-XXXXXX" between its two renames.
std::string NewPrefix(const std::string& strBase) { return "." + strBase + ".new-"; }
std::string OldPrefix(const std::string& strBase) { return "." + strBase + ".old-"; }

// A leftover that keeps entries of the user's (files the program folder
// lacks with those bytes, or ones she cannot remove), or another user's
// entries (only an administrator can remove them), stays; the user is told
// once, by the start that emptied or closed it, which of hers stayed.
std::string KeptNotice(const std::string& strPath, const Kept& kept) {
  const std::string strTheirs = "entries of another user, " + UserLabel(kept.owner) +
                                ", which only an administrator can remove";
  if (kept.own.nCount > 0)
    return "the earlier program folder left at " + strPath + " keeps these of this user: " + kept.own.Text() +
           (kept.bAny ? "; and " + strTheirs : "") +
           "; it is closed to others and kept for the user to look through, and the program folder is used "
           "without it";
  return "the earlier program folder left at " + strPath + " keeps " + strTheirs +
         "; no file of this user's is left in it, and the program folder is used without it";
}

// Removes the leftover pszName of the folder open at fdParent, closed to
// others first, each file of the user's only where the program folder open
// at fdFolder, private, holds it too with the same bytes (a folder others
// can reach holds nothing for this). Where it keeps something of hers, or
// another user's entries, it stays, closed, with only that; its notice goes
// to vecNotices when this removal took something of the user's from it or
// closed it, or always with bNoticeAlways (an old folder just replaced).
bool RemoveLeftover(int fdParent, const std::string& strParent, const std::string& strName, int fdFolder,
                    std::string& strError, std::vector<std::string>& vecNotices, bool bNoticeAlways) {
  const std::string strPath = strParent + "/" + strName;
  struct stat st {};
  const bool bPrivate = fstat(fdFolder, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  Kept kept(strPath.size() + 1);
  bool bClosed = false;
  if (!RemoveTree(fdParent, strName.c_str(), strPath, strError, &kept, bPrivate ? fdFolder : -1, &bClosed))
    return false;
  if (kept.Holds() && (bNoticeAlways || bClosed || kept.nRemoved > 0))
    vecNotices.push_back(KeptNotice(strPath, kept));
  return true;
}

// What a remake that was cut short left beside the folder: this user's
// folders at the remake's names, with the time each was last changed.
struct Leftover {
  std::string strName;
  bool bOld = false;
  struct timespec changed {};
};

bool FindLeftovers(int fdParent, const std::string& strParent, const std::string& strBase,
                   std::vector<Leftover>& vecLeft, std::string& strError) {
  FolderNames names(fdParent);
  if (!names.IsOpen()) {
    strError = SystemError("cannot read", strParent);
    return false;
  }
  while (const char* pszName = names.Next()) {
    const std::string strName = pszName;
    const bool bOld = strName.compare(0, OldPrefix(strBase).size(), OldPrefix(strBase)) == 0;
    const bool bNew = strName.compare(0, NewPrefix(strBase).size(), NewPrefix(strBase)) == 0;
    struct stat st {};
    if ((!bOld && !bNew) || fstatat(fdParent, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    vecLeft.push_back({strName, bOld, st.st_ctim});
  }
  return true;
}

// With the folder strBase missing, puts back the leftover that stands for
// it; strPutBack gets its name (empty: none). A remake cut short between its
// two renames leaves the old folder at ".old-X" and its finished private
// copy at ".new-X", the same X: that copy is put back, never the old folder,
// which was open to others all along (what of the user's it holds that the
// copy lacks stays in it, see RemoveLeftover). Only without such a pair is
// another leftover put back, one holding the user's files (an old folder
// before a copy, each the one changed last): never one kept only for another
// user's entries, whatever its times say (others could write in it). A
// ".new-" leftover without its pair is an unfinished copy while the old
// folder was still in place, or the old folder once the finished copy took
// its place.
bool PutBackLeftover(int fdParent, const std::string& strParent, const std::string& strBase,
                     const std::vector<Leftover>& vecLeft, std::string& strPutBack, std::string& strError) {
  strPutBack.clear();
  struct stat st {};
  if (vecLeft.empty() || fstatat(fdParent, strBase.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
    return true;
  // The name of the other half of an old folder and its copy.
  auto paired = [&](const Leftover& left) {
    const std::string strSuffix = left.strName.substr((left.bOld ? OldPrefix(strBase) : NewPrefix(strBase)).size());
    const std::string strPartner = (left.bOld ? NewPrefix(strBase) : OldPrefix(strBase)) + strSuffix;
    return std::any_of(vecLeft.begin(), vecLeft.end(),
                       [&](const Leftover& other) { return other.strName == strPartner; });
  };
  // Rank: 3 the copy of a pair, 2 an old folder without its copy, 1 another
  // copy; within a rank the one changed last (renaming a folder sets its
  // change time; a copy is the user's alone).
  int nBest = 0;
  struct timespec bestChanged {};
  for (const Leftover& left : vecLeft) {
    const bool bPaired = paired(left);
    if (bPaired && left.bOld) continue;  // open to others until the cut
    const int nRank = bPaired ? 3 : left.bOld ? 2 : 1;
    const bool bLater = left.changed.tv_sec > bestChanged.tv_sec ||
                        (left.changed.tv_sec == bestChanged.tv_sec && left.changed.tv_nsec > bestChanged.tv_nsec);
    if (nRank < nBest || (nRank == nBest && !bLater)) continue;
    const int fd = openat(fdParent, left.strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool bHolds = bPaired || HoldsOwnFiles(fd, 0);
    close(fd);
    if (!bHolds) continue;
    nBest = nRank;
    bestChanged = left.changed;
    strPutBack = left.strName;
  }
  if (!strPutBack.empty() && renameat(fdParent, strPutBack.c_str(), fdParent, strBase.c_str()) != 0) {
    strError = SystemError("cannot put back", strParent + "/" + strPutBack);
    strPutBack.clear();
    return false;
  }
  return true;
}

// Every leftover but the one put back goes once the program folder (open at
// fdFolder, private, put back or made anew) holds what of the user's is in
// it (RemoveLeftover).
bool RemoveLeftovers(int fdParent, const std::string& strParent, const std::vector<Leftover>& vecLeft,
                     const std::string& strPutBack, int fdFolder, std::string& strError,
                     std::vector<std::string>& vecNotices) {
  for (const Leftover& left : vecLeft) {
    if (left.strName == strPutBack) continue;
    if (!RemoveLeftover(fdParent, strParent, left.strName, fdFolder, strError, vecNotices, false)) {
      strError = "cannot remove the earlier program folder left at " + strParent + "/" + left.strName + ": " + strError;
      return false;
    }
  }
  return true;
}

// Makes the folder strBase of the parent open at fdParent (open at fd, found
// open to others) anew: it is closed to others, a private copy of the
// user's own files and folders takes its name, and the old folder goes, each
// file of the user's only where the copy holds its bytes (RemoveLeftover).
// Until the copy is complete the old folder stays where it is; a remake cut short anywhere is finished or undone at the next start
// (PutBackLeftover, RemoveLeftovers). The new folder's descriptor comes back
// in fd (the old one is closed).
bool RemakeFolder(int fdParent, const std::string& strParent, const std::string& strBase, int& fd,
                  std::string& strError, std::vector<std::string>& vecNotices) {
  const std::string strFolder = strParent + "/" + strBase;
  std::string strTemp = strParent + "/" + NewPrefix(strBase) + "XXXXXX";
  if (mkdtemp(&strTemp[0]) == nullptr) {
    strError = SystemError("cannot make a new program folder beside", strFolder);
    return false;
  }
  const std::string strTempName = strTemp.substr(strParent.size() + 1);
  const int fdNew = openat(fdParent, strTempName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  bool bOk = fdNew >= 0 && fstat(fdNew, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
  if (!bOk) strError = SystemError("cannot open the new program folder", strTemp);
  // Closed before it is read: nobody else can then rename, add or remove
  // anything in the user's folders while they are copied and compared.
  if (bOk) CloseToOthers(fd, 0);
  NamedFiles notCopied;
  if (bOk) bOk = CopyOwnTree(fd, fdNew, strFolder, 0, notCopied, strError);
  // Swap the names in one step where the file system can; else move the old
  // folder aside first (the next start puts the copy back if the second
  // step never comes).
  std::string strGarbage = strTempName;
  if (bOk && renameat2(fdParent, strTempName.c_str(), fdParent, strBase.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      strError = SystemError("cannot replace", strFolder);
      bOk = false;
    } else {
      strGarbage = OldPrefix(strBase) + strTempName.substr(NewPrefix(strBase).size());
      if (renameat(fdParent, strBase.c_str(), fdParent, strGarbage.c_str()) != 0) {
        strError = SystemError("cannot replace", strFolder);
        bOk = false;
      } else if (renameat(fdParent, strTempName.c_str(), fdParent, strBase.c_str()) != 0) {
        strError = SystemError("cannot replace", strFolder);
        renameat(fdParent, strGarbage.c_str(), fdParent, strBase.c_str());
        bOk = false;
      }
    }
  }
  if (!bOk) {
    // The old folder is still the program folder: the copy goes.
    std::string strIgnored;
    if (fdNew >= 0) close(fdNew);
    RemoveTree(fdParent, strTempName.c_str(), strTemp, strIgnored);
    return false;
  }
  close(fd);
  fd = fdNew;
  if (notCopied.nCount > 0)
    vecNotices.push_back("these of this user could not be copied into the new program folder " + strFolder + ": " +
                         notCopied.Text(strFolder + "/") + "; they stay in the earlier program folder");
  if (!RemoveLeftover(fdParent, strParent, strGarbage, fd, strError, vecNotices, true)) {
    strError = "cannot remove the old program folder " + strFolder + " (moved to " + strParent + "/" + strGarbage +
               "): " + strError;
    return false;
  }
  return true;
}

}  // namespace

#ifdef HARBROW_TEST_HOOKS
void SetFolderCopyHook(void (*pfnHook)(const char* pszPath)) { g_pfnCopyHook = pfnHook; }
#endif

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
  std::vector<Leftover> vecLeft;
  std::string strPutBack;
  if (!FindLeftovers(fdParent, strParentName, strBase, vecLeft, strError) ||
      !PutBackLeftover(fdParent, strParentName, strBase, vecLeft, strPutBack, strError)) {
    close(fdParent);
    return false;
  }
  if (mkdirat(fdParent, strBase.c_str(), 0700) != 0 && errno != EEXIST) {
    strError = SystemError("cannot create", strFolder);
    close(fdParent);
    return false;
  }
  // From here on the folder is reached through this descriptor only: what
  // is checked is what is linked into and entered.
  int fd = openat(fdParent, strBase.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = NotOpenedError(fdParent, strBase, strFolder);
    close(fdParent);
    return false;
  }
  struct stat st {};
  bool bOk = fstat(fd, &st) == 0;
  if (!bOk) {
    strError = SystemError("cannot read", strFolder);
  } else if (st.st_uid != geteuid()) {
    strError = ForeignEntryError(st, strFolder);
    bOk = false;
  } else {
    std::string strDeep;
    const Reach reach = OpenToOthers(fd, strFolder, 0, strDeep);
    if (reach == Reach::kTooDeep) {
      strError = "cannot check the program folder: " + strDeep;
      bOk = false;
    } else if (reach == Reach::kOpen) {
      // Others could reach it, or could have and may still hold what they
      // opened: it is made anew rather than narrowed in place.
      bOk = RemakeFolder(fdParent, strParentName, strBase, fd, strError, vecNotices);
    }
  }
  // The leftovers go only now, against the private folder they are to be
  // found in.
  if (bOk) bOk = RemoveLeftovers(fdParent, strParentName, vecLeft, strPutBack, fd, strError, vecNotices);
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
