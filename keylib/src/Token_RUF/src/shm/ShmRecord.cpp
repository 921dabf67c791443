/*
 * Opens a shared memory and its semaphore under this user's names, maps the memory and waits for
 * the semaphore, all in the constructor. Each step runs only if the one before it worked, and
 * held_ becomes true last, so usable() stands for the whole chain. The destructor releases
 * whatever was reached, so the semaphore stays held for the object's lifetime. The free functions
 * at the end read and write the integer and serial fields of the PIN records.
 */
#include "ShmRecord.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "KeyShm.h"
#include "PerUserName.h"
#include "TimedSemaphore.h"

ShmRecord::ShmRecord(const char* shmName, const char* semName, Open how)
    : shmName_(ResolvePerUserShmName(shmName)), semName_(ResolvePerUserSemName(semName)) {
  if (!openMemory(how)) return;
  if (!openSemaphore()) return;
  void* mapped = mmap(nullptr, kShmSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    return;
  }
  mapped_ = static_cast<unsigned char*>(mapped);
  held_ = timedWait();
}

ShmRecord::~ShmRecord() {
  // A wait that timed out leaves held_ false; posting then would let a second process in beside
  // the holder.
  if (held_) sem_post(sem_->get());
  if (mapped_ != nullptr) munmap(mapped_, kShmSize);
  sem_.reset();
  if (fd_ != -1) close(fd_);
}

bool ShmRecord::openMemory(Open how) {
  const char* name = shmName_.name.c_str();
  // A few rounds: a memory of this user found open to others is removed and
  // made again, and this user's other side may remove the name in between.
  for (int round = 0; round < 4; ++round) {
    // O_EXCL makes the creation fail with EEXIST when the name is taken, and the next line then
    // opens the existing memory.
    fd_ = how == Open::kCreate ? shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) : -1;
    if (fd_ == -1 && (how != Open::kCreate || errno == EEXIST)) fd_ = shm_open(name, O_RDWR | O_NOFOLLOW, 0);
    if (fd_ == -1) {
      // The name existed a moment ago but was removed before the second open, so the next round
      // tries to create it.
      if (how == Open::kCreate && errno == ENOENT) continue;
      if (how == Open::kCreate || errno != ENOENT) std::perror("shm_open");
      return false;
    }
    struct stat st;
    // The checks use the open descriptor, not the name, so the object that was checked is the one
    // that gets mapped.
    bool own = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    const bool wide = own && (st.st_mode & 0077) != 0;
    // A shorter memory is refused because touching mapped pages past its end would raise SIGBUS.
    if (own && how != Open::kCreate) own = st.st_size >= kShmSize;
    if (own && how == Open::kExistingStrict) own = !wide;
    if (own && how == Open::kCreate && wide) {
      // Narrowing would leave whoever opened it while it was wide a
      // descriptor to what is written next: the memory is made anew. A
      // name that cannot be removed is refused as another user's would be.
      close(fd_);
      fd_ = -1;
      if (shm_unlink(name) == 0 || errno == ENOENT) continue;
      std::fprintf(stderr, "shm_open: %s is open to other users and cannot be removed\n", name);
      return false;
    }
    // A newly made memory has size 0 and must be grown before it is mapped.
    if (own && how == Open::kCreate) own = st.st_size == kShmSize || ftruncate(fd_, kShmSize) == 0;
    if (!own) {
      std::fprintf(stderr, "shm_open: %s is not this user's record\n", name);
      close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  std::fprintf(stderr, "shm_open: %s keeps changing\n", name);
  return false;
}

bool ShmRecord::openSemaphore() {
  sem_ = std::make_unique<OwnSemaphore>(semName_.name);
  return sem_->get() != nullptr;
}

bool ShmRecord::timedWait() {
  if (timedSemWait(sem_->get(), kShmWaitMs)) return true;
  std::fprintf(stderr, "sem_open: %s was not released in time\n", semName_.name.c_str());
  return false;
}

void ShmRecord::wipeAndUnlink() {
  if (mapped_ != nullptr) {
    volatile unsigned char* p = mapped_;
    for (int i = 0; i < kShmSize; ++i) p[i] = 0;
  }
  if (shm_unlink(shmName_.name.c_str()) != 0) std::fprintf(stderr, "shm_unlink failed\n");
}

std::string ShmRecord::blockedBy() const {
  if (held_) return std::string();
  for (const PerUserName* name : {&shmName_, &semName_}) {
    if (name->blocked) return name->name + " (and its fixed name) of user " + UserLabel(name->holder);
  }
  return std::string();
}

void putLe32(unsigned char* at, int value) {
  const auto v = static_cast<unsigned>(value);
  // The low byte goes first on any host: 258 is stored as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

int getLe32(const unsigned char* at) {
  unsigned v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | at[i];
  return static_cast<int>(v);
}

bool putKeySerial(unsigned char* record, const ByteArray& serial) {
  if (serial.isEmpty() || serial.length() > static_cast<unsigned>(kShmMaxSerialLength)) return false;
  putLe32(record + kShmSerialOffset, static_cast<int>(serial.length()));
  std::memcpy(record + kShmSerialOffset + 4, serial.data(), serial.length());
  return true;
}

bool namesKey(const unsigned char* record, const ByteArray& serial) {
  const int length = getLe32(record + kShmSerialOffset);
  // The stored length must equal the serial's own, so it cannot make the comparison read past the
  // serial, and a mere prefix does not match.
  if (serial.isEmpty() || length != static_cast<int>(serial.length()) || length > kShmMaxSerialLength) return false;
  return std::memcmp(record + kShmSerialOffset + 4, serial.data(), serial.length()) == 0;
}
