#include "FolderTree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace foldertree {

std::string SystemError(const std::string& strWhat, const std::string& strPath) {
  return strWhat + " " + strPath + "：" + strerror(errno);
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

namespace {

bool IsHers(const struct stat& st) { return st.st_uid == geteuid(); }

// The look below a private top: stops at the first open entry; a folder
// too deep to look into is remembered (strDeep) and the look goes on, so
// that an open entry anywhere else still counts.
class PrivateWalk {
 public:
  explicit PrivateWalk(std::string& strDeep) : m_strDeep(strDeep) {}

  // The entries of the folder of hers open at fd, nDepth below the top;
  // false as soon as one makes the folder open.
  bool EntriesPrivate(int fd, const std::string& strPath, int nDepth) {
    FolderNames names(fd);
    if (!names.IsOpen()) return false;
    while (const char* pszName = names.Next()) {
      struct stat st {};
      if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        return false;
      }
      if (!IsHers(st)) return false;
      if (!S_ISDIR(st.st_mode)) continue;
      const std::string strEntry = strPath + "/" + pszName;
      if (nDepth >= kMaxDepth) {
        if (m_strDeep.empty()) m_strDeep = strEntry;
        continue;
      }
      const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fdSub < 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        return false;                   // hers, unreadable: what it holds cannot be known
      }
      // What was opened is what is judged (a folder swapped in since the
      // look is looked at as well), and closed before it is listed.
      struct stat stOpened {};
      const bool bPrivate = fstat(fdSub, &stOpened) == 0 && IsHers(stOpened) && CloseToOthers(fdSub, stOpened) &&
                            EntriesPrivate(fdSub, strEntry, nDepth + 1);
      close(fdSub);
      if (!bPrivate) return false;
    }
    return true;
  }

 private:
  static bool CloseToOthers(int fd, const struct stat& st) {
    return (st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 07700) == 0;
  }

  std::string& m_strDeep;
};

}  // namespace

Reach OpenToOthers(int fd, const std::string& strPath, std::string& strDeep) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !IsHers(st) || (st.st_mode & 077) != 0) return Reach::kOpen;
  std::string strTooDeep;
  if (!PrivateWalk(strTooDeep).EntriesPrivate(fd, strPath, 0)) return Reach::kOpen;
  if (strTooDeep.empty()) return Reach::kPrivate;
  strDeep = strTooDeep;
  return Reach::kTooDeep;
}

}  // namespace foldertree
