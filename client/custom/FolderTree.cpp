#include "FolderTree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

namespace {

// st as fstatat gives it (a link not followed): open when it is not this
// user's or, a link aside, grants group or other users anything.
bool IsOpen(const struct stat& st) {
  return st.st_uid != geteuid() || (!S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0);
}

// The entries of the private folder open at fd, nDepth below the top.
Reach EntriesOpen(int fd, const std::string& strPath, int nDepth, std::string& strDeep) {
  FolderNames names(fd);
  if (!names.IsOpen()) return Reach::kOpen;
  while (const char* pszName = names.Next()) {
    struct stat st {};
    if (fstatat(fd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return Reach::kOpen;
    }
    if (IsOpen(st)) return Reach::kOpen;
    if (!S_ISDIR(st.st_mode)) continue;
    const std::string strEntry = strPath + "/" + pszName;
    if (nDepth >= kMaxDepth) {
      strDeep = strEntry + " lies more than " + std::to_string(kMaxDepth) + " folders deep; the client goes no deeper";
      return Reach::kTooDeep;
    }
    const int fdSub = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat stOpened {};
    // What was opened is what is judged: a folder swapped in since the look
    // is looked at as well.
    if (fdSub < 0 || fstat(fdSub, &stOpened) != 0 || IsOpen(stOpened)) {
      if (fdSub >= 0) close(fdSub);
      return Reach::kOpen;
    }
    const Reach reach = EntriesOpen(fdSub, strEntry, nDepth + 1, strDeep);
    close(fdSub);
    if (reach != Reach::kPrivate) return reach;
  }
  return Reach::kPrivate;
}

}  // namespace

Reach OpenToOthers(int fd, const std::string& strPath, std::string& strDeep) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || IsOpen(st)) return Reach::kOpen;
  return EntriesOpen(fd, strPath, 0, strDeep);
}

}  // namespace foldertree
