#include "FolderTree.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "TestHooks.h"

namespace foldertree {

std::string SystemError(const std::string& strWhat, const std::string& strPath) {
  return strWhat + " " + strPath + ": " + strerror(errno);
}

FolderNames::FolderNames(int fd) {
  const int fdList = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  m_pDir = fdList < 0 ? nullptr : fdopendir(fdList);
  if (m_pDir == nullptr && fdList >= 0) {
    const int nErr = errno;
    close(fdList);
    errno = nErr;
  }
}

FolderNames::~FolderNames() {
  if (m_pDir != nullptr) closedir(m_pDir);
}

const char* FolderNames::Next() {
  while (dirent* pEntry = readdir(m_pDir)) {
    const char* pszName = pEntry->d_name;
    if (strcmp(pszName, ".") != 0 && strcmp(pszName, "..") != 0) return pszName;
  }
  return nullptr;
}

std::string TooDeep(const std::string& strPath) {
  return strPath + " lies more than " + std::to_string(kMaxDepth) + " folders deep; the client goes no deeper";
}

namespace {

// Test builds: a test acts right after the copy read an entry, right after
// a removal looked at an entry, and right before it removes one.
#ifdef HARBROW_TEST_HOOKS
void (*g_pfnCopyHook)(const char*) = nullptr;
void (*g_pfnRemoveHook)(const char*, bool) = nullptr;
void AfterCopied(const std::string& strPath) {
  if (g_pfnCopyHook != nullptr) g_pfnCopyHook(strPath.c_str());
}
void AfterLooked(const std::string& strPath) {
  if (g_pfnRemoveHook != nullptr) g_pfnRemoveHook(strPath.c_str(), false);
}
void BeforeRemoved(const std::string& strPath) {
  if (g_pfnRemoveHook != nullptr) g_pfnRemoveHook(strPath.c_str(), true);
}
#else
void AfterCopied(const std::string&) {}
void AfterLooked(const std::string&) {}
void BeforeRemoved(const std::string&) {}
#endif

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

// The start of the next data at or after nAt in the file open at fd, nSize
// when only a hole follows; nAt where the file system cannot tell.
off_t NextData(int fd, off_t nAt, off_t nSize) {
  const off_t nData = lseek(fd, nAt, SEEK_DATA);
  if (nData >= 0) return std::min(nData, nSize);
  return errno == ENXIO ? nSize : nAt;
}

// The end of the data that starts at nAt (where the next hole begins), at
// most nSize and past nAt.
off_t DataEnd(int fd, off_t nAt, off_t nSize) {
  const off_t nHole = lseek(fd, nAt, SEEK_HOLE);
  return nHole > nAt && nHole < nSize ? nHole : nSize;
}

// Reads nWant bytes at nAt: false at an error or the file's end before them.
bool ReadFully(int fd, char* pBuffer, size_t nWant, off_t nAt) {
  for (size_t nDone = 0; nDone < nWant;) {
    const ssize_t n = pread(fd, pBuffer + nDone, nWant - nDone, nAt + nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    nDone += n;
  }
  return true;
}

// True when the files open at fdA and fdB hold the same bytes. Where both
// have a hole, both read as zeros: only data is read.
bool SameBytes(int fdA, int fdB) {
  struct stat stA {}, stB {};
  if (fstat(fdA, &stA) != 0 || fstat(fdB, &stB) != 0 || stA.st_size != stB.st_size) return false;
  const off_t nSize = stA.st_size;
  std::vector<char> bufA(1 << 16), bufB(1 << 16);
  for (off_t nAt = 0; nAt < nSize;) {
    nAt = std::min(NextData(fdA, nAt, nSize), NextData(fdB, nAt, nSize));
    if (nAt >= nSize) break;
    const size_t nWant = static_cast<size_t>(std::min<off_t>(bufA.size(), nSize - nAt));
    if (!ReadFully(fdA, bufA.data(), nWant, nAt) || !ReadFully(fdB, bufB.data(), nWant, nAt) ||
        memcmp(bufA.data(), bufB.data(), nWant) != 0)
      return false;
    nAt += nWant;
  }
  // Neither grew meanwhile.
  return fstat(fdA, &stA) == 0 && fstat(fdB, &stB) == 0 && stA.st_size == nSize && stB.st_size == nSize;
}

bool IsSame(const struct stat& stA, const struct stat& stB) {
  return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

// A private folder of the user's, made when needed in the top of a removal
// (hers and closed to others): an entry of hers in a folder that another
// user can rename in (his, or one of hers open to writing) is moved here
// before it goes. Unlinked by name where it was, the entry removed could be
// another one of hers that he swapped in at that instant (renameat2
// RENAME_EXCHANGE); here nobody else can swap its name, so what goes is the
// entry decided on, and whatever else the rename brought goes back.
class Aside {
 public:
  explicit Aside(int fdTop) : m_fdTop(fdTop) {}
  ~Aside() { Close(); }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  // True when st is this folder.
  bool Is(const struct stat& st) const { return m_fd >= 0 && IsSame(st, m_st); }

  // Moves pszName of the folder open at fd here and removes it when it is
  // stDecided (a file compared, a folder emptied, another entry looked at).
  // Anything else it was by then goes back to its name, or stays here when
  // that name was taken meanwhile. True when removed; else strWhy, or empty
  // when another user's entry took the name (noted in kept); stMoved: what
  // was moved.
  bool Remove(int fd, const char* pszName, const std::string& strEntry, const struct stat& stDecided, Kept& kept,
              std::string& strWhy, struct stat& stMoved) {
    if (!Open()) {
      strWhy = std::string("cannot be removed: ") + strerror(errno);
      return false;
    }
    const std::string strHere = std::to_string(m_nNext++);
    BeforeRemoved(strEntry);
    if (renameat(fd, pszName, m_fd, strHere.c_str()) != 0) {
      strWhy = std::string("cannot be removed: ") + strerror(errno);
      return false;
    }
    struct stat& st = stMoved;
    const std::string strKeptHere =
        "another user renamed there meanwhile; what it held is kept at " + m_strName + "/" + strHere;
    if (fstatat(m_fd, strHere.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      strWhy = strKeptHere;
      return false;
    }
    const bool bDecided = IsSame(st, stDecided) && st.st_uid == geteuid();
    if (bDecided && unlinkat(m_fd, strHere.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) return true;
    strWhy = bDecided ? std::string("cannot be removed: ") + strerror(errno) : "replaced meanwhile";
    if (renameat2(m_fd, strHere.c_str(), fd, pszName, RENAME_NOREPLACE) != 0) strWhy = strKeptHere;
    if (st.st_uid != geteuid()) {
      kept.Add(st.st_uid);
      strWhy.clear();
    }
    return false;
  }

  // Removes this folder where it is empty (what stays in it is noted).
  void Close() {
    if (m_fd < 0) return;
    close(m_fd);
    m_fd = -1;
    unlinkat(m_fdTop, m_strName.c_str(), AT_REMOVEDIR);
  }

 private:
  bool Open() {
    if (m_fd >= 0) return true;
    // Only in a top nobody else can write does its name stay this folder.
    struct stat stTop {};
    if (fstat(m_fdTop, &stTop) != 0 || stTop.st_uid != geteuid() || (stTop.st_mode & 022) != 0) {
      errno = EPERM;
      return false;
    }
    for (int n = 0;; ++n) {
      m_strName = ".aside-" + std::to_string(getpid()) + "-" + std::to_string(n);
      if (mkdirat(m_fdTop, m_strName.c_str(), 0700) == 0) break;
      if (errno != EEXIST || n == 100) return false;
    }
    m_fd = openat(m_fdTop, m_strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd >= 0 && fstat(m_fd, &m_st) != 0) Close();
    return m_fd >= 0;
  }

  int m_fdTop;
  std::string m_strName;
  int m_fd = -1;
  struct stat m_st {};
  long m_nNext = 0;
};

// Removes the user's regular file pszName of the folder open at fd where the
// folder open at fdTarget holds a regular file of hers of that name with
// the same bytes. Both are opened without following a link and compared as
// opened, and what goes is the file compared: in a folder nobody else can
// write, by its name while it still is that file; with pAside (a folder
// another user can rename in), moved there first. False with strWhy when
// a file of hers stays, stKept (on entry: the file looked at) being the one
// that stays under the name; strWhy empty: nothing of hers is there now
// (another user's entry took the name, noted in kept).
bool RemoveIfHeld(int fd, const char* pszName, const std::string& strEntry, int fdTarget, Aside* pAside, Kept& kept,
                  std::string& strWhy, struct stat& stKept) {
  const int fdFile = OpenOwnFile(fd, pszName);
  if (fdFile < 0) {
    // Replaced meanwhile by another user's entry, a link or else: in a folder
    // he can rename in, what of hers was there is now elsewhere.
    const bool bReplaced = errno == EINVAL || errno == ELOOP;
    strWhy = !bReplaced ? std::string("unreadable: ") + strerror(errno) : pAside == nullptr ? "replaced meanwhile" : "";
    return false;
  }
  const int fdHeld = fdTarget >= 0 ? OpenOwnFile(fdTarget, pszName) : -1;
  bool bSame = fdHeld >= 0 && SameBytes(fdFile, fdHeld);
  if (!bSame) strWhy = fdHeld >= 0 ? "differs from the program folder's" : "not in the program folder";
  struct stat stOpened {}, stNamed {};
  if (fstat(fdFile, &stOpened) == 0) stKept = stOpened;
  if (bSame && pAside != nullptr) {
    bSame = pAside->Remove(fd, pszName, strEntry, stOpened, kept, strWhy, stKept);
  } else if (bSame && (fstatat(fd, pszName, &stNamed, AT_SYMLINK_NOFOLLOW) != 0 || !IsSame(stOpened, stNamed))) {
    strWhy = "replaced meanwhile";
    bSame = false;
  } else if (bSame && (BeforeRemoved(strEntry), unlinkat(fd, pszName, 0) != 0)) {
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
// In a folder another user can rename in (his, or one of hers open to
// writing) none of his entries is touched, each of hers goes only through
// pAside, and a file of hers that his renames brought under a name the walk
// had passed is named too. False with strError when something stays
// without pKept.
bool EmptyFolder(int fd, const std::string& strPath, int nDepth, std::string& strError, Kept* pKept, int fdTarget,
                 Aside* pAside) {
  FolderNames names(fd);
  if (!names.IsOpen()) {
    strError = SystemError("cannot read", strPath);
    return false;
  }
  struct stat stHere {};
  const bool bShared = pKept != nullptr && (fstat(fd, &stHere) != 0 || stHere.st_uid != geteuid() ||
                                            (stHere.st_mode & 022) != 0);
  // In a shared folder, what of hers is named (each once, under the name
  // where it was found first).
  std::vector<std::pair<dev_t, ino_t>> vecNamed;
  auto named = [&](const struct stat& st) {
    return std::find(vecNamed.begin(), vecNamed.end(), std::make_pair(st.st_dev, st.st_ino)) != vecNamed.end();
  };
  auto keep = [&](const std::string& strEntry, const std::string& strWhy, const struct stat& st) {
    if (bShared && named(st)) return;
    pKept->KeepOwn(strEntry, strWhy);
    if (bShared) vecNamed.emplace_back(st.st_dev, st.st_ino);
  };
  bool bOk = true;
  while (const char* pszName = names.Next()) {
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || (pAside != nullptr && pAside->Is(st))) continue;
    AfterLooked(strEntry);
    const bool bTheirs = pKept != nullptr && st.st_uid != geteuid();
    if (pKept != nullptr && !bTheirs && S_ISREG(st.st_mode)) {
      std::string strWhy;
      struct stat stKept = st;
      if (RemoveIfHeld(fd, pszName, strEntry, fdTarget, bShared ? pAside : nullptr, *pKept, strWhy, stKept)) {
        ++pKept->nRemoved;
      } else if (!strWhy.empty()) {
        keep(strEntry, strWhy, stKept);
      }
      continue;
    }
    bool bHoldsKept = false;
    struct stat stDecided = st;  // what goes: the entry looked at, or the folder emptied
    if (S_ISDIR(st.st_mode)) {
      const bool bTooDeep = nDepth >= kMaxDepth;
      const int fdSub = bTooDeep ? -1 : openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const std::string strWhy = bTooDeep ? TooDeep(strEntry) : std::string(strerror(errno));
      if (fdSub < 0 && bTheirs) pKept->bUnread = true;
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
        fstat(fdSub, &stDecided);
        Kept inner(pKept != nullptr ? pKept->nBase : 0);
        const int fdTargetSub = pKept != nullptr ? OpenCounterpart(fdTarget, pszName) : kNoTarget;
        bOk = EmptyFolder(fdSub, strEntry, nDepth + 1, strError, pKept != nullptr ? &inner : nullptr, fdTargetSub,
                          pAside);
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
    if (bShared) {
      // His entries (as looked at, or as opened) stay as they are; hers go
      // only as decided on.
      if (bTheirs || stDecided.st_uid != geteuid()) pKept->Add(bTheirs ? st.st_uid : stDecided.st_uid);
      if (bTheirs || stDecided.st_uid != geteuid() || bHoldsKept) continue;
      std::string strWhy = "cannot be removed";
      struct stat stKept = stDecided;
      if (pAside != nullptr && pAside->Remove(fd, pszName, strEntry, stDecided, *pKept, strWhy, stKept)) {
        ++pKept->nRemoved;
      } else if (!strWhy.empty()) {
        keep(strEntry + (S_ISDIR(st.st_mode) ? "/" : ""), strWhy, stKept);
      }
      continue;
    }
    if (unlinkat(fd, pszName, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      if (bTheirs || bHoldsKept) {
        if (bTheirs) pKept->Add(st.st_uid);
        continue;
      }
      strError = SystemError("cannot remove", strEntry);
      bOk = false;
      break;
    }
    if (pKept != nullptr && !bTheirs) ++pKept->nRemoved;
  }
  if (bOk && bShared) {
    // His renames may have brought a file of hers under a name already
    // passed, and his entries under names hers had: they stay, noted.
    FolderNames again(fd);
    while (const char* pszName = again.IsOpen() ? again.Next() : nullptr) {
      struct stat st {};
      if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || (pAside != nullptr && pAside->Is(st))) continue;
      if (st.st_uid != geteuid()) {
        pKept->Add(st.st_uid);
      } else if (S_ISREG(st.st_mode)) {
        keep(strPath + "/" + pszName, "renamed there by another user meanwhile", st);
      }
    }
  }
  return bOk;
}

}  // namespace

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

namespace {

// Why a copy left an entry out when another user's renames in his folder
// made the listing give its name twice: the first one was copied.
constexpr const char* kNamedTwice = "a second entry of that name, while another user renamed there";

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
  // The unnamed file is named through /proc.
  static const bool bProc = access("/proc/self/fd", F_OK) == 0;
  bool bNamed = false;
  int fdOut = bProc ? openat(fdTo, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
  if (fdOut < 0) {
    // A file system without unnamed files.
    fdOut = openat(fdTo, pszName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bNamed = true;
  }
  if (fdOut < 0 && errno == EEXIST) {
    notCopied.Add(strPath, kNamedTwice);
    return true;
  }
  if (fdOut < 0) {
    strError = SystemError("cannot copy", strPath);
    return false;
  }
  // Only data is read, and only up to the size the file had when it was
  // opened (another user who can write it may make it grow, or sparse and
  // huge): its holes stay holes in the copy.
  int nReadError = 0;
  bool bOk = true;
  std::vector<char> buffer(1 << 16);
  const off_t nSize = st.st_size;
  for (off_t nAt = NextData(fdIn, 0, nSize); bOk && nReadError == 0 && nAt < nSize;
       nAt = NextData(fdIn, nAt, nSize)) {
    for (const off_t nEnd = DataEnd(fdIn, nAt, nSize); nAt < nEnd;) {
      const size_t nWant = static_cast<size_t>(std::min<off_t>(buffer.size(), nEnd - nAt));
      const ssize_t n = pread(fdIn, buffer.data(), nWant, nAt);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) nReadError = errno;
      if (n <= 0) {
        nAt = nSize;  // an error, or the file shrank meanwhile
        break;
      }
      for (ssize_t nDone = 0; bOk && nDone < n;) {
        const ssize_t w = pwrite(fdOut, buffer.data() + nDone, n - nDone, nAt + nDone);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) bOk = false;
        else nDone += w;
      }
      if (!bOk) break;
      nAt += n;
    }
  }
  if (bOk && nReadError == 0) bOk = ftruncate(fdOut, nSize) == 0;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (bOk && nReadError == 0) bOk = fchmod(fdOut, st.st_mode & 0700) == 0 && futimens(fdOut, times) == 0;
  if (bOk && nReadError == 0 && !bNamed) {
    const std::string strOut = "/proc/self/fd/" + std::to_string(fdOut);
    bOk = linkat(AT_FDCWD, strOut.c_str(), fdTo, pszName, AT_SYMLINK_FOLLOW) == 0;
    if (!bOk && errno == EEXIST) {
      bOk = true;
      notCopied.Add(strPath, kNamedTwice);
    }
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

}  // namespace

bool HoldsOwnFiles(int fd, int nDepth, bool bEnterTheirs) {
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
      // A name the listing gave twice: the second one is copied into the
      // first one's copy (what clashes in it is left out, named).
      const bool bMade = mkdirat(fdTo, pszName, 0700) == 0;
      const int fdNew = bMade || errno == EEXIST
                            ? openat(fdTo, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
      if (fdNew < 0 && !bMade && (errno == ENOTDIR || errno == ELOOP)) {
        notCopied.Add(strEntry + "/", kNamedTwice);
      } else if (fdNew < 0) {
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

bool CloseToOthers(int fd, int nDepth, std::vector<FolderMode>* pvecFound) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  bool bChanged = false;
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0700) {
    bChanged = fchmod(fd, 0700) == 0;
    if (bChanged && pvecFound != nullptr) pvecFound->push_back({st.st_dev, st.st_ino, st.st_mode & 07777});
  }
  if (nDepth >= kMaxDepth) return bChanged;
  FolderNames names(fd);
  if (!names.IsOpen()) return bChanged;
  while (const char* pszName = names.Next()) {
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdSub < 0) continue;
    if (CloseToOthers(fdSub, nDepth + 1, pvecFound)) bChanged = true;
    close(fdSub);
  }
  return bChanged;
}

void GiveBackModes(int fd, int nDepth, const std::vector<FolderMode>& vecFound) {
  struct stat st {};
  if (vecFound.empty() || fstat(fd, &st) != 0) return;
  // The folders in it first: it stays closed while they are walked.
  FolderNames names(fd);
  while (nDepth < kMaxDepth && names.IsOpen()) {
    const char* pszName = names.Next();
    if (pszName == nullptr) break;
    struct stat stSub {};
    if (fstatat(fd, pszName, &stSub, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(stSub.st_mode)) continue;
    const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdSub < 0) continue;
    GiveBackModes(fdSub, nDepth + 1, vecFound);
    close(fdSub);
  }
  for (const FolderMode& found : vecFound)
    if (found.dev == st.st_dev && found.ino == st.st_ino) fchmod(fd, found.mode);
}

bool RemoveTree(int fdParent, const char* pszName, const std::string& strPath, std::string& strError, Kept* pKept,
                int fdTarget, bool* pbClosed) {
  const int fd = openat(fdParent, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = SystemError("cannot remove", strPath);
    return false;
  }
  if (pbClosed != nullptr) *pbClosed = CloseToOthers(fd, 0);
  auto kept = [&] { return pKept != nullptr && pKept->Holds(); };
  Aside aside(fd);
  // A start that found another one running may write its user type into
  // the old folder it opened before the swap: what came meanwhile goes in
  // another round.
  bool bOk = true;
  bool bGone = false;
  int nErr = 0;
  for (int nRound = 0; nRound < 4; ++nRound) {
    bOk = EmptyFolder(fd, strPath, 0, strError, pKept, fdTarget, pKept != nullptr ? &aside : nullptr);
    aside.Close();
    if (!bOk) break;
    if (unlinkat(fdParent, pszName, AT_REMOVEDIR) == 0) {
      bGone = true;
      break;
    }
    nErr = errno;
    if (nErr != ENOTEMPTY || kept()) break;
  }
  aside.Close();
  close(fd);
  if (!bOk) return false;
  if (bGone || kept()) return true;
  errno = nErr;
  strError = SystemError("cannot remove", strPath);
  return false;
}

}  // namespace foldertree

#ifdef HARBROW_TEST_HOOKS
void SetFolderCopyHook(void (*pfnHook)(const char* pszPath)) { foldertree::g_pfnCopyHook = pfnHook; }
void SetFolderRemoveHook(void (*pfnHook)(const char* pszPath, bool bRemoving)) {
  foldertree::g_pfnRemoveHook = pfnHook;
}
#endif
