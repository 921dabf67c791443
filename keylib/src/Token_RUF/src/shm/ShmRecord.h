#ifndef TUVK_SHMRECORD_H
#define TUVK_SHMRECORD_H

#include <memory>
#include <string>

#include "ByteArray.h"
#include "OwnSemaphore.h"
#include "PerUserName.h"

// One shared memory of kShmSize bytes with its semaphore, opened under the
// ownership rules of KeyShm.h and mapped read-write. The memory and the
// semaphore are each opened under this user's name for the fixed one
// (PerUserName.h): another user's object at a fixed name is passed by. A
// missing memory is made exclusively; an existing one is used only when the
// opened descriptor is this user's; the semaphore is an OwnSemaphore.
// Failures are printed with the step's name ("shm_open", "sem_open", "mmap")
// and leave the record not usable.
class ShmRecord {
 public:
  enum class Open {
    kCreate,          // writers: made when missing, made anew when open to others
    kExistingStrict,  // PIN readers: only an existing memory of this user with mode 0600
    kExistingOwn      // removal: an existing memory of this user, whatever its mode
  };

  ShmRecord(const char* shmName, const char* semName, Open how);
  ~ShmRecord();
  ShmRecord(const ShmRecord&) = delete;
  ShmRecord& operator=(const ShmRecord&) = delete;

  // Mapped and the semaphore held (timed); false otherwise.
  bool usable() const { return held_; }
  unsigned char* bytes() { return mapped_; }
  // Zeroes the whole memory and removes its name (the semaphore stays).
  void wipeAndUnlink();
  // When not usable because another user's objects hold both the fixed and
  // the fallback name: which name and whose, for a message; empty otherwise.
  std::string blockedBy() const;

 private:
  bool openMemory(Open how);
  bool openSemaphore();
  bool timedWait();

  const PerUserName shmName_;
  const PerUserName semName_;
  int fd_ = -1;
  std::unique_ptr<OwnSemaphore> sem_;
  unsigned char* mapped_ = nullptr;
  bool held_ = false;
};

// Little-endian int32 fields of the PIN records.
void putLe32(unsigned char* at, int value);
int getLe32(const unsigned char* at);

// The key a PIN record belongs to (KeyShm.h): false when the serial is empty
// or longer than kShmMaxSerialLength.
bool putKeySerial(unsigned char* record, const ByteArray& serial);
bool namesKey(const unsigned char* record, const ByteArray& serial);

#endif
