#include "ChannelNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

std::string g_strTag;

}  // namespace

std::string NewChannelTag() {
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return std::string();
  char szTag[2 * sizeof(bytes) + 1] = {0};
  for (size_t i = 0; i < sizeof(bytes); ++i) snprintf(szTag + 2 * i, 3, "%02x", bytes[i]);
  return szTag;
}

void SetChannelTag(const std::string& strTag) { g_strTag = strTag; }

const std::string& ChannelTag() { return g_strTag; }

std::string ChannelName(const char* pszBase) {
  return g_strTag.empty() ? std::string(pszBase) : std::string(pszBase) + "." + g_strTag;
}

void RemoveStaleChannels(const char* pszBase) {
  // glibc keeps the semaphore "/name" as /dev/shm/sem.name.
  const std::string strPrefix = std::string("sem.") + (pszBase[0] == '/' ? pszBase + 1 : pszBase) + ".";
  DIR* pDir = opendir("/dev/shm");
  if (pDir == nullptr) return;
  while (dirent* pEntry = readdir(pDir)) {
    const std::string strName = pEntry->d_name;
    if (strName.compare(0, strPrefix.size(), strPrefix) != 0) continue;
    if (!g_strTag.empty() && strName.compare(strPrefix.size(), std::string::npos, g_strTag) == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    sem_unlink(("/" + strName.substr(4)).c_str());
  }
  closedir(pDir);
}
