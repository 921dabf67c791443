#include "OwnSemaphore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "PerUserName.h"

namespace {

enum class Found { kMapped, kMissing, kRefused };

// Maps the existing semaphore at name when its file is this user's.
Found mapExisting(const std::string& name, sem_t** sem, bool* foreign) {
  const std::string file = SemaphoreFile(name);
  const int fd = open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) {
    if (errno == ENOENT) return Found::kMissing;
    if (errno == EACCES || errno == ELOOP) *foreign = true;
    std::perror("sem_open");
    return Found::kRefused;
  }
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (known && st.st_uid != geteuid()) *foreign = true;
  bool own = known && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size >= static_cast<off_t>(sizeof(sem_t));
  if (own && (st.st_mode & 0077) != 0) {
    // Whoever opened it while it was open to others keeps that descriptor:
    // narrowing would not shut them out, so it is made anew. A name that
    // cannot be removed is refused as another user's.
    close(fd);
    if (unlink(file.c_str()) == 0 || errno == ENOENT) return Found::kMissing;
    *foreign = true;
    std::fprintf(stderr, "sem_open: %s is open to other users and cannot be removed\n", name.c_str());
    return Found::kRefused;
  }
  void* mapped = own ? mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (!own) {
    std::fprintf(stderr, "sem_open: %s is not this user's semaphore\n", name.c_str());
    return Found::kRefused;
  }
  if (mapped == MAP_FAILED) {
    std::perror("sem_open");
    return Found::kRefused;
  }
  *sem = static_cast<sem_t*>(mapped);
  return Found::kMapped;
}

}  // namespace

OwnSemaphore::OwnSemaphore(const std::string& name) {
  // A few rounds: the name may be removed by this user's other side between
  // the two steps, or by this one when it was open to others.
  for (int round = 0; round < 4; ++round) {
    sem_t* made = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (made != SEM_FAILED) {
      sem_ = made;
      madeHere_ = true;
      return;
    }
    if (errno != EEXIST) {
      if (errno == EACCES) foreign_ = true;
      std::perror("sem_open");
      return;
    }
    switch (mapExisting(name, &sem_, &foreign_)) {
      case Found::kMapped:
        return;
      case Found::kRefused:
        return;
      case Found::kMissing:
        break;
    }
  }
  std::fprintf(stderr, "sem_open: %s keeps changing\n", name.c_str());
}

OwnSemaphore::~OwnSemaphore() {
  if (sem_ == nullptr) return;
  if (madeHere_)
    sem_close(sem_);
  else
    munmap(sem_, sizeof(sem_t));
}
