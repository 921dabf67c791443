/*
 * Builds the names of the client's semaphores from a base and a random tag, and makes, checks,
 * opens and removes the objects behind them. Guard semaphores and answers opened by tag both pass
 * through MapPrivateSemaphore, which judges the file in /dev/shm and maps it on the same
 * descriptor. The process tag is shared state: ChannelName reads it on each call, so it has to be
 * set before the first name is built. RemoveStaleChannels spares the names that carry this tag.
 */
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

// Tries of OpenGuardSemaphore before it gives up: each try that finds an own
// object unfit for use removes it first.
constexpr int kGuardTries = 8;

// glibc keeps the semaphore "/name" as the file /dev/shm/sem.name.
std::string SemaphoreFileOf(const std::string& strName) {
  // Both "/a.b" and "a.b" give "/dev/shm/sem.a.b".
  return "/dev/shm/sem." + (strName[0] == '/' ? strName.substr(1) : strName);
}

// The outcome decides what OpenGuardSemaphore does next: kPrivate is handed out, kMissing leads to
// another try, kOwnUnfit to removal and another try, and the other two end the attempt.
enum class Found {
  kPrivate,    // this user's semaphore that nobody else may open: mapped
  kMissing,    // no object at the name
  kOwnUnfit,   // this user's object, but open to others or no semaphore
  kOtherUser,  // another user's object
  kError,      // the object could not be examined
};

// pSem is set only with kPrivate, and the caller then has to unmap it. An owner of 0 can also mean
// that the owner was never learned, so read it only for the two kinds that found an unusable
// object.
struct CheckedSemaphore {
  Found kind = Found::kError;
  sem_t* pSem = nullptr;
  uid_t owner = 0;
  std::string strError;
};

// Examines the object at the semaphore name strName on the descriptor that
// is mapped when it passes.
CheckedSemaphore MapPrivateSemaphore(const std::string& strName) {
  CheckedSemaphore found;
  const std::string strFile = SemaphoreFileOf(strName);
  struct stat st {};
  // O_NOFOLLOW makes a symbolic link at the name fail here instead of leading elsewhere, and
  // O_NONBLOCK keeps the open from waiting on a special file.
  const int fd = open(strFile.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the text and calling lstat may change errno.
    const int nError = errno;
    found.strError = strFile + ": " + strerror(nError);
    if (nError == ENOENT) {
      found.kind = Found::kMissing;
    } else if (lstat(strFile.c_str(), &st) == 0) {
      // A link, or a file this user may not open.
      found.owner = st.st_uid;
      // lstat describes a link itself and not its target, so the owner compared here is whoever
      // placed the object at this name.
      found.kind = st.st_uid == geteuid() ? Found::kOwnUnfit : Found::kOtherUser;
      if (found.kind == Found::kOtherUser) found.strError = strFile + ": belongs to user " + std::to_string(st.st_uid);
    }
    return found;
  }
  if (fstat(fd, &st) != 0) {
    found.strError = strFile + ": " + strerror(errno);
    close(fd);
    return found;
  }
  found.owner = st.st_uid;
  // Preset for the checks below: those that find an own object unfit only add the text, and just a
  // successful mapping raises the kind to kPrivate.
  found.kind = Found::kOwnUnfit;
  if (st.st_uid != geteuid()) {
    found.kind = Found::kOtherUser;
    found.strError = strFile + ": belongs to user " + std::to_string(st.st_uid);
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(sem_t))) {
    found.strError = strFile + ": not a semaphore";
  } else if ((st.st_mode & 077) != 0) {
    // Mode 0644 masked with 077 leaves 044, so it ends up here and is reported as "0644".
    char szMode[8];
    snprintf(szMode, sizeof(szMode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    found.strError = strFile + ": open to other users (mode " + szMode + ")";
  } else {
    void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      found.kind = Found::kError;
      found.strError = strFile + ": " + strerror(errno);
    } else {
      found.kind = Found::kPrivate;
      found.pSem = static_cast<sem_t*>(p);
    }
  }
  // The mapping outlives the descriptor, so closing it here is right for the mapped and the
  // refused case alike.
  close(fd);
  return found;
}

}  // namespace

std::string NewChannelTag() {
  unsigned char bytes[8];
  // Fewer than 8 bytes counts as failure, since the rest of the buffer would be uninitialized.
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return std::string();
  char szTag[2 * sizeof(bytes) + 1] = {0};
  // Each call writes two digits and a terminator that the next pair overwrites; byte 0x0a becomes
  // "0a", so the tag keeps its 16 digits.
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
    // While no tag is set nothing is spared here, and every tagged name under the base is a
    // candidate.
    if (!g_strTag.empty() && strName.compare(strPrefix.size(), std::string::npos, g_strTag) == 0) continue;
    struct stat st {};
    if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    // Drops the four characters of "sem." to get back the semaphore name: "sem.a.b" becomes
    // "/a.b".
    sem_unlink(("/" + strName.substr(4)).c_str());
  }
  closedir(pDir);
}

bool IsChannelTag(const std::string& strTag) {
  // The tag becomes part of a file name, so the fixed length and alphabet also keep slashes and
  // dots out of it.
  if (strTag.size() != 16) return false;
  for (const char c : strTag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool AnswerSemaphore::Create(const char* pszBase) {
  // Gives back a semaphore held from an earlier use, which would otherwise leak when the members
  // are overwritten.
  Close();
  for (int i = 0; i < kCreateTries; ++i) {
    const std::string strTag = NewChannelTag();
    if (strTag.empty()) return false;
    const std::string strName = std::string(pszBase) + "." + strTag;
    sem_t* pSem = sem_open(strName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (pSem == SEM_FAILED) {
      // Only a taken name is worth another tag; other errors would come back with any name.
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
    // Quotes at most 32 characters, so a long malformed tag cannot swell the message.
    strError = "not an answer tag: \"" + strTag.substr(0, 32) + "\"";
    return false;
  }
  const std::string strName = std::string(pszBase) + "." + strTag;
  const CheckedSemaphore found = MapPrivateSemaphore(strName);
  if (found.kind != Found::kPrivate) {
    strError = found.strError;
    return false;
  }
  m_pSem = found.pSem;
  m_bMaker = false;
  m_strTag = strTag;
  m_strName = strName;
  return true;
}

sem_t* OpenGuardSemaphore(const std::string& strName, unsigned nValue, std::string& strError, uid_t* pOwner) {
  for (int i = 0; i < kGuardTries; ++i) {
    sem_t* pMade = sem_open(strName.c_str(), O_CREAT | O_EXCL, 0600, nValue);
    if (pMade != SEM_FAILED) {
      // Only its owner can remove it from the sticky /dev/shm: the name
      // opened below is still this semaphore.
      sem_close(pMade);
    } else if (errno != EEXIST) {
      strError = SemaphoreFileOf(strName) + ": " + strerror(errno);
      return nullptr;
    }
    const CheckedSemaphore found = MapPrivateSemaphore(strName);
    switch (found.kind) {
      case Found::kPrivate:
        return found.pSem;
      case Found::kMissing:
        // The name vanished between the two steps, so the next try makes it.
        continue;
      case Found::kOwnUnfit:
        // ENOENT means that someone else removed the name first, which serves just as well.
        if (sem_unlink(strName.c_str()) == 0 || errno == ENOENT) continue;
        strError = found.strError + ", and it cannot be removed: " + strerror(errno);
        if (pOwner != nullptr) *pOwner = found.owner;
        return nullptr;
      case Found::kOtherUser:
        strError = found.strError;
        if (pOwner != nullptr) *pOwner = found.owner;
        return nullptr;
      case Found::kError:
        strError = found.strError;
        return nullptr;
    }
  }
  // Reached only when each try ended in a continue, so the name kept vanishing or turning unfit.
  strError = SemaphoreFileOf(strName) + ": made anew " + std::to_string(kGuardTries) + " times, replaced each time";
  return nullptr;
}

void UnmapSemaphore(sem_t* pSem) {
  if (pSem != nullptr) munmap(pSem, sizeof(sem_t));
}

// The release has to match how the pointer was obtained: Create got it from sem_open, Open from
// mmap. The maker also removes the name. Repeated calls do nothing, because the pointer is
// cleared.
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
