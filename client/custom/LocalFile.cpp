/*
 * Tests and measures single files and clears folders through plain POSIX calls. The methods share
 * no state, and GetFileSize leans on FileExists for its checks. Failures while deleting are only
 * printed to standard error, so callers are not told of them.
 */
#include "LocalFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const time_t kLogLifetime = 432000;  // five days
const size_t kMaxPath = 4095;

}  // namespace

bool CLocalFile::FileExists(const char* pszFilePath) {
  struct stat st;
  return pszFilePath != nullptr && stat(pszFilePath, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t CLocalFile::GetFileSize(const char* pszFileName) {
  struct stat st;
  // A missing path, a null one or a folder gives 0, the same answer as an empty file.
  if (!FileExists(pszFileName) || stat(pszFileName, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void CLocalFile::DeleteLogFile(const char* dir_path) {
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) {
    perror("opendir failed");
    return;
  }
  const time_t cutoff = time(nullptr) - kLogLifetime;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = std::string(dir_path) + "/" + entry->d_name;
    if (path.size() > kMaxPath) continue;
    struct stat st;
    // stat follows links: a link is judged by its target's type and age, yet remove below deletes
    // the link itself.
    if (stat(path.c_str(), &st) != 0) {
      perror("stat 失败");
      continue;
    }
    if (S_ISREG(st.st_mode) && st.st_mtime <= cutoff && remove(path.c_str()) != 0) perror("删除失败");
  }
  closedir(dir);
}

void CLocalFile::DeleteDirFile(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    perror(("无法打开目录: " + path).c_str());
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    const std::string child = path + "/" + entry->d_name;
    struct stat st;
    // lstat, not stat: a link to a folder is unlinked as an entry, and the recursion never walks
    // into its target.
    if (lstat(child.c_str(), &st) != 0) {
      perror(("无法访问: " + child).c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      DeleteDirFile(child);
    } else if (unlink(child.c_str()) != 0) {
      perror(("删除文件失败: " + child).c_str());
    }
  }
  closedir(dir);
  // rmdir takes only an empty folder, so one child that could not be deleted keeps this folder and
  // its parents.
  if (rmdir(path.c_str()) != 0) perror(("删除目录失败: " + path).c_str());
}
