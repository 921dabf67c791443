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

// What a removal had to leave: entries of other users it cannot remove (and
// the user's own folders that still hold some), with the first such owner;
// and regular files of the user's that the folder compared with lacks.
struct Kept {
  bool bAny = false;
  uid_t owner = 0;
  bool bOwn = false;  // a file of the user's stays: the program folder lacks it
  long nRemoved = 0;  // entries of the user's own that did go
  void Add(uid_t uid) {
    if (!bAny) owner = uid;
    bAny = true;
  }
  void Merge(const Kept& inner) {
    if (inner.bAny) Add(inner.owner);
    bOwn = bOwn || inner.bOwn;
    nRemoved += inner.nRemoved;
  }
};

// The folder a leftover's files are compared with before they go: a file of
// the user's is removed only where that folder holds a regular file of hers
// at the same place. kNoTarget: no comparison, everything of the user's goes
// (her own unfinished copy); -1: a folder the program folder lacks, so every
// file of hers below it stays.
constexpr int kNoTarget = -2;

// True when the folder open at fdTarget holds a regular file of this user's
// named pszName.
bool HoldsOwnFile(int fdTarget, const char* pszName) {
  struct stat st {};
  return fdTarget >= 0 && fstatat(fdTarget, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == geteuid();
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
// followed). Without pKept anything that stays is a failure; with it, what
// stays because another user owns it (or holds entries in it) is passed by
// and noted there, and so is, with fdTarget (the counterpart of this folder
// in the program folder, see kNoTarget), a regular file of the user's that
// the counterpart lacks. False with strError when something else stays.
bool EmptyFolder(int fd, const std::string& strPath, int nDepth, std::string& strError, Kept* pKept = nullptr,
                 int fdTarget = kNoTarget) {
  FolderNames names(fd);
  if (!names.IsOpen()) {
    strError = SystemError("cannot read", strPath);
    return false;
  }
  bool bOk = true;
  while (const char* pszName = names.Next()) {
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool bTheirs = pKept != nullptr && st.st_uid != geteuid();
    if (pKept != nullptr && !bTheirs && fdTarget != kNoTarget && S_ISREG(st.st_mode) &&
        !HoldsOwnFile(fdTarget, pszName)) {
      pKept->bOwn = true;  // not in the program folder: it stays
      continue;
    }
    bool bHoldsKept = false;
    if (S_ISDIR(st.st_mode)) {
      const int fdSub = nDepth < kMaxDepth ? openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (fdSub < 0 && !bTheirs) {
        strError = SystemError("cannot remove", strEntry);
        bOk = false;
        break;
      }
      if (fdSub >= 0) {
        Kept inner;
        const int fdTargetSub = pKept != nullptr ? OpenCounterpart(fdTarget, pszName) : kNoTarget;
        bOk = EmptyFolder(fdSub, strEntry, nDepth + 1, strError, pKept != nullptr ? &inner : nullptr, fdTargetSub);
        if (fdTargetSub >= 0) close(fdTargetSub);
        close(fdSub);
        if (!bOk && bTheirs) {
          // What stays in another user's folder stays by that user's leave.
          bOk = true;
          strError.clear();
          inner.Add(st.st_uid);
        }
        if (!bOk) break;
        if (pKept != nullptr) {
          bHoldsKept = inner.bAny || inner.bOwn;
          pKept->Merge(inner);
        }
      }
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
  return bOk;
}

// True when the folder open at fd, or any folder or regular file in it at
// any depth, has group or other bits: something others could reach, or
// could have reached and kept open. Links are not judged by their bits;
// a sub-folder that cannot be opened (another user's) is not entered.
bool OpenToOthers(int fd, int nDepth) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) return true;
  FolderNames names(fd);
  if (!names.IsOpen()) return true;
  bool bOpen = false;
  while (!bOpen) {
    const char* pszName = names.Next();
    if (pszName == nullptr) break;
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      bOpen = (st.st_mode & 077) != 0;
    } else if (S_ISDIR(st.st_mode)) {
      if ((st.st_mode & 077) != 0 || nDepth >= kMaxDepth) {
        bOpen = true;
        break;
      }
      const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fdSub < 0) continue;
      bOpen = OpenToOthers(fdSub, nDepth + 1);
      close(fdSub);
    }
  }
  return bOpen;
}

// Copies one regular file of this user from the folder open at fdFrom into
// a new file of the folder open at fdTo (owner bits only, times kept).
// Anything else found at the name (a link, a FIFO, another user's file) is
// left out: true without a copy.
bool CopyOwnFile(int fdFrom, int fdTo, const char* pszName, const std::string& strPath, std::string& strError) {
  const int fdIn = openat(fdFrom, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fdIn < 0) {
    if (errno == ELOOP || errno == ENXIO) return true;  // a link, a socket
    strError = SystemError("cannot read", strPath);
    return false;
  }
  struct stat st {};
  if (fstat(fdIn, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fdIn);
    return true;
  }
  const int fdOut = openat(fdTo, pszName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fdOut < 0) {
    strError = SystemError("cannot copy", strPath);
    close(fdIn);
    return false;
  }
  bool bOk = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(fdIn, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      bOk = false;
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
  if (bOk) bOk = fchmod(fdOut, st.st_mode & 0700) == 0 && futimens(fdOut, times) == 0;
  if (close(fdOut) != 0) bOk = false;
  close(fdIn);
  if (!bOk) strError = SystemError("cannot copy", strPath);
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
// with only those files.
bool CopyOwnTree(int fdFrom, int fdTo, const std::string& strPath, int nDepth, std::string& strError) {
  FolderNames names(fdFrom);
  if (!names.IsOpen()) {
    strError = SystemError("cannot read", strPath);
    return false;
  }
  bool bOk = true;
  while (bOk) {
    const char* pszName = names.Next();
    if (pszName == nullptr) break;
    const std::string strEntry = strPath + "/" + pszName;
    struct stat st {};
    if (fstatat(fdFrom, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool bOwn = st.st_uid == geteuid();
    if (S_ISREG(st.st_mode)) {
      if (bOwn) bOk = CopyOwnFile(fdFrom, fdTo, pszName, strEntry, strError);
    } else if (S_ISDIR(st.st_mode)) {
      const int fdSub =
          nDepth < kMaxDepth ? openat(fdFrom, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      struct stat stSub {};
      const bool bOpened = fdSub >= 0 && fstat(fdSub, &stSub) == 0;
      if (!bOpened && bOwn) {
        strError = SystemError("cannot read", strEntry);
        bOk = false;
      } else if (bOpened && (stSub.st_uid == geteuid() || HoldsOwnFiles(fdSub, nDepth + 1, true))) {
        int fdNew = -1;
        if (mkdirat(fdTo, pszName, 0700) != 0 ||
            (fdNew = openat(fdTo, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
          strError = SystemError("cannot copy", strEntry);
          bOk = false;
        } else {
          bOk = CopyOwnTree(fdSub, fdNew, strEntry, nDepth + 1, strError);
          close(fdNew);
        }
      }
      if (fdSub >= 0) close(fdSub);
    }
  }
  return bOk;
}

// Removes the folder pszName of the folder open at fdParent with all it
// holds (links are removed, never followed). With pKept, another user's
// entries that cannot go stay in it, and so do, with fdTarget, the user's
// files that the program folder open at fdTarget lacks (EmptyFolder); the
// folder then stays too (true).
bool RemoveTree(int fdParent, const char* pszName, const std::string& strPath, std::string& strError,
                Kept* pKept = nullptr, int fdTarget = kNoTarget) {
  const int fd = openat(fdParent, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    strError = SystemError("cannot remove", strPath);
    return false;
  }
  auto kept = [&] { return pKept != nullptr && (pKept->bAny || pKept->bOwn); };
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

// A leftover that keeps files of the user's the program folder lacks, or
// another user's entries (only an administrator can remove them), stays;
// the user is told once, by the start that emptied or closed it.
std::string KeptNotice(const std::string& strPath, const Kept& kept) {
  const std::string strTheirs = "entries of another user, " + UserLabel(kept.owner) +
                                ", which only an administrator can remove";
  if (kept.bOwn)
    return "the earlier program folder left at " + strPath +
           " keeps files of this user that the program folder lacks" + (kept.bAny ? ", and " + strTheirs : "") +
           "; it is closed to others and kept for the user to look through, and the program folder is used "
           "without it";
  return "the earlier program folder left at " + strPath + " keeps " + strTheirs +
         "; nothing of this user's is left in it, and the program folder is used without it";
}

// Closes the folder open at fd and the user's own folders in it, at any
// depth, to others (0700), where the user can; other users' folders are not
// entered. A leftover kept for another user's entries is the user's folder,
// often left 0777 by an earlier version: closed, nobody else can add to it,
// rename in it, or set its times. True when a mode was changed.
bool CloseToOthers(int fd, int nDepth) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return false;
  bool bChanged = false;
  if ((st.st_mode & 07777) != 0700) bChanged = fchmod(fd, 0700) == 0;
  if (nDepth >= kMaxDepth) return bChanged;
  FolderNames names(fd);
  if (!names.IsOpen()) return bChanged;
  while (const char* pszName = names.Next()) {
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdSub < 0) continue;
    if (CloseToOthers(fdSub, nDepth + 1)) bChanged = true;
    close(fdSub);
  }
  return bChanged;
}

// Removes the leftover pszName of the folder open at fdParent, each file of
// the user's only where the program folder open at fdFolder holds it too.
// Where it keeps such a file the folder lacks, or another user's entries,
// it is emptied of everything else of the user's and closed to others; its
// notice goes to vecNotices when this removal took something of the user's
// from it or closed it, or always with bNoticeAlways (an old folder just
// replaced).
bool RemoveLeftover(int fdParent, const std::string& strParent, const std::string& strName, int fdFolder,
                    std::string& strError, std::vector<std::string>& vecNotices, bool bNoticeAlways) {
  Kept kept;
  if (!RemoveTree(fdParent, strName.c_str(), strParent + "/" + strName, strError, &kept, fdFolder)) return false;
  if (kept.bAny || kept.bOwn) {
    bool bClosed = false;
    const int fd = openat(fdParent, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      bClosed = CloseToOthers(fd, 0);
      close(fd);
    }
    if (bNoticeAlways || bClosed || kept.nRemoved > 0)
      vecNotices.push_back(KeptNotice(strParent + "/" + strName, kept));
  }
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
// open to others) anew: a private copy of the user's own files and folders
// takes its name, and the old folder goes, each file of the user's once the
// copy holds it. Until the copy is complete the old folder stays where it
// is; a remake cut short anywhere is finished or undone at the next start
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
  if (bOk) bOk = CopyOwnTree(fd, fdNew, strFolder, 0, strError);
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
  if (!RemoveLeftover(fdParent, strParent, strGarbage, fd, strError, vecNotices, true)) {
    strError = "cannot remove the old program folder " + strFolder + " (moved to " + strParent + "/" + strGarbage +
               "): " + strError;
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
  } else if (OpenToOthers(fd, 0)) {
    // Others could reach it, or could have and may still hold what they
    // opened: it is made anew rather than narrowed in place.
    bOk = RemakeFolder(fdParent, strParentName, strBase, fd, strError, vecNotices);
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
