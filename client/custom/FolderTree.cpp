#include "FolderTree.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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
bool EmptyFolder(int fd, const std::string& strPath, int nDepth, std::string& strError, Kept* pKept, int fdTarget) {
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

// Test builds: a test acts right after the copy read an entry.
#ifdef HARBROW_TEST_HOOKS
void (*g_pfnCopyHook)(const char*) = nullptr;
void AfterCopied(const std::string& strPath) {
  if (g_pfnCopyHook != nullptr) g_pfnCopyHook(strPath.c_str());
}
#else
void AfterCopied(const std::string&) {}
#endif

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

bool RemoveTree(int fdParent, const char* pszName, const std::string& strPath, std::string& strError, Kept* pKept,
                int fdTarget, bool* pbClosed) {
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

}  // namespace foldertree

#ifdef HARBROW_TEST_HOOKS
void SetFolderCopyHook(void (*pfnHook)(const char* pszPath)) { foldertree::g_pfnCopyHook = pfnHook; }
#endif
