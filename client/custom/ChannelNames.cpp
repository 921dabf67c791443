#include "ChannelNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <semaphore.h>
#include <sys/mman.h>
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

bool IsChannelTag(const std::string& strTag) {
  if (strTag.size() != 16) return false;
  for (const char c : strTag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool AnswerSemaphore::Create(const char* pszBase) {
  Close();
  for (int i = 0; i < kCreateTries; ++i) {
    const std::string strTag = NewChannelTag();
    if (strTag.empty()) return false;
    const std::string strName = std::string(pszBase) + "." + strTag;
    sem_t* pSem = sem_open(strName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (pSem == SEM_FAILED) {
      if (errno == EEXIST) continue;
      return false;
    }
    m_pSem = pSem;
    m_bMaker = true;
    m_strTag = strTag;
    m_strName = strName;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool AnswerSemaphore::Open(const char* pszBase, const std::string& strTag, std::string& strError) {
  Close();
  if (!IsChannelTag(strTag)) {
    strError = "not an answer tag: \"" + strTag.substr(0, 32) + "\"";
    return false;
  }
  const std::string strName = std::string(pszBase) + "." + strTag;
  // glibc keeps the semaphore "/name" as the file /dev/shm/sem.name.
  const std::string strFile = "/dev/shm/sem." + (strName[0] == '/' ? strName.substr(1) : strName);
  const int fd = open(strFile.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    strError = strFile + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    strError = strFile + ": " + strerror(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(sem_t))) {
    strError = strFile + ": not a semaphore";
  } else if (st.st_uid != geteuid()) {
    strError = strFile + ": belongs to user " + std::to_string(st.st_uid);
  } else if ((st.st_mode & 077) != 0) {
    char szMode[8];
    snprintf(szMode, sizeof(szMode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    strError = strFile + ": open to other users (mode " + szMode + ")";
  } else {
    void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      strError = strFile + ": " + strerror(errno);
    } else {
      m_pSem = static_cast<sem_t*>(p);
      m_bMaker = false;
      m_strTag = strTag;
      m_strName = strName;
    }
  }
  close(fd);
  return m_pSem != nullptr;
}

void AnswerSemaphore::Close() {
  if (m_pSem == nullptr) return;
  if (m_bMaker) {
    sem_close(m_pSem);
    sem_unlink(m_strName.c_str());
  } else {
    munmap(m_pSem, sizeof(sem_t));
  }
  m_pSem = nullptr;
  m_bMaker = false;
  m_strTag.clear();
  m_strName.clear();
}
