#include "PerUserName.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The owner of the object at path (of any kind, a link included) when it is
// another user's.
bool heldByAnotherUser(const std::string& path, uid_t* holder) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || st.st_uid == geteuid()) return false;
  *holder = st.st_uid;
  return true;
}

bool heldByThisUser(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_uid == geteuid();
}

// The POSIX names begin with "/"; the file under /dev/shm is the rest.
const char* withoutSlash(const char* name) { return name[0] == '/' ? name + 1 : name; }

std::string lastPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string uidSuffix() { return "." + std::to_string(geteuid()); }

// The fixed name, or its fallback, by the objects at their files. An object
// of this user at the fallback name keeps the fallback, whatever comes and
// goes at the fixed name: only this user can remove it from the sticky
// folder, so every process of the user goes on deciding alike.
PerUserName inSharedFolder(const std::string& fixedName, const std::string& fixedFile,
                           const std::string& folder) {
  PerUserName result;
  const std::string suffix = uidSuffix();
  const std::string fallbackFile = folder + lastPart(fixedFile) + suffix;
  uid_t holder = 0;
  if (!heldByThisUser(fallbackFile) && !heldByAnotherUser(fixedFile, &holder)) {
    result.name = fixedName;
    return result;
  }
  result.name = fixedName + suffix;
  result.blocked = heldByAnotherUser(fallbackFile, &result.holder);
  return result;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string UserRuntimeFolder() {
  const std::string folder = "/run/user/" + std::to_string(geteuid());
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0)
    return std::string();
  return folder;
}

PerUserName ResolvePerUserPath(const char* fixedPath) {
  const std::string fixed = fixedPath;
  const std::string runtime = UserRuntimeFolder();
  if (!runtime.empty()) {
    PerUserName result;
    result.name = runtime + "/" + lastPart(fixed);
    return result;
  }
  return inSharedFolder(fixed, fixed, folderOf(fixed));
}

std::vector<std::string> PerUserLockPaths(const char* fixedPath) {
  const std::string runtime = UserRuntimeFolder();
  if (!runtime.empty()) return {runtime + "/" + lastPart(fixedPath)};
  return {fixedPath + uidSuffix(), fixedPath};
}

PerUserName ResolvePerUserShmName(const char* name) {
  return inSharedFolder(name, std::string("/dev/shm/") + withoutSlash(name), "/dev/shm/");
}

PerUserName ResolvePerUserSemName(const char* name) {
  return inSharedFolder(name, SemaphoreFile(name), "/dev/shm/");
}

std::string PerUserPath(const char* fixedPath) { return ResolvePerUserPath(fixedPath).name; }
std::string PerUserShmName(const char* name) { return ResolvePerUserShmName(name).name; }
std::string PerUserSemName(const char* name) { return ResolvePerUserSemName(name).name; }

std::string SemaphoreFile(const std::string& name) { return std::string("/dev/shm/sem.") + withoutSlash(name.c_str()); }

std::string UserLabel(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr)
    return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
  return std::to_string(uid);
}
