#include "PerUserName.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether another user's object (of any kind, a link included) is at path.
bool heldByAnotherUser(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid();
}

std::string suffixed(const char* name) { return std::string(name) + "." + std::to_string(geteuid()); }

// The POSIX names begin with "/"; the file under /dev/shm is the rest.
const char* withoutSlash(const char* name) { return name[0] == '/' ? name + 1 : name; }

}  // namespace

std::string PerUserPath(const char* path) { return heldByAnotherUser(path) ? suffixed(path) : path; }

std::string PerUserShmName(const char* name) {
  return heldByAnotherUser(std::string("/dev/shm/") + withoutSlash(name)) ? suffixed(name) : name;
}

std::string SemaphoreFile(const std::string& name) { return std::string("/dev/shm/sem.") + withoutSlash(name.c_str()); }

std::string PerUserSemName(const char* name) { return heldByAnotherUser(SemaphoreFile(name)) ? suffixed(name) : name; }
