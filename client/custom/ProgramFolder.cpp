#include "ProgramFolder.h"

#include <errno.h>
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

#include "FolderTree.h"
#include "PerUserName.h"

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
  // What is in his folders the user cannot read, the client cannot tell.
  const std::string strTheirs = "entries of another user, " + UserLabel(kept.owner) +
                                ", which only an administrator can remove" +
                                (kept.bUnread ? " (his folders there that this user cannot read may hold files of hers)"
                                              : "");
  if (kept.own.nCount > 0)
    return "the earlier program folder left at " + strPath + " keeps these of this user: " + kept.own.Text() +
           (kept.bAny ? "; and " + strTheirs : "") +
           "; it is closed to others and kept for the user to look through, and the program folder is used "
           "without it";
  return "the earlier program folder left at " + strPath + " keeps " + strTheirs + "; no file of this user's " +
         (kept.bUnread ? "that she can read " : "") + "is left in it, and the program folder is used without it";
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
  std::vector<FolderMode> vecFound;
  if (bOk) CloseToOthers(fd, 0, &vecFound);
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
    // The old folder is still the program folder: the copy goes, and every
    // folder gets the mode it had back, so that the next start finds it as
    // it was and makes it anew.
    GiveBackModes(fd, 0, vecFound);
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
