/*
 * Prepares the shared memory and semaphore that the confirmation window reads, and removes them
 * again. The record is written while the semaphore is held, and owner and mode change only
 * afterwards, through the open descriptor. A failure can leave either name behind until
 * removeDisplayRecord is called.
 */
#include "DisplayRecordWriter.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace popwintest {

namespace {

const char kShm[] = "/tuvk_marovia_shm";
const char kSem[] = "/tuvk_marovia_sem";

}  // namespace

bool writeDisplayRecord(const std::string& text, const DisplayRecordLayout& layout) {
  std::vector<unsigned char> bytes(layout.size, layout.terminated ? 0 : 'x');
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  // A size below 8 has no room for flag and length and stays pure filler. The length field keeps
  // the full text size even when the text is cut: 20 bytes in a 16-byte record store 20 but copy
  // 8.
  if (bytes.size() >= 8) {
    std::memcpy(&bytes[0], &layout.flag, 4);
    std::memcpy(&bytes[4], &length, 4);
    std::memcpy(&bytes[8], text.data(), std::min(text.size(), bytes.size() - 8));
  }
  const int fd = shm_open(kShm, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd == -1) return false;
  // The value 1 applies only when the semaphore is created; an existing one keeps its count.
  sem_t* sem = sem_open(kSem, O_CREAT, 0600, 1);
  bool ok = sem != SEM_FAILED && sem_wait(sem) == 0;
  ok = ok && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (sem != SEM_FAILED) {
    sem_post(sem);
    sem_close(sem);
  }
  if (ok && layout.owner != geteuid()) ok = fchown(fd, layout.owner, layout.owner) == 0;
  if (ok && layout.mode != 0600) ok = fchmod(fd, layout.mode) == 0;
  close(fd);
  return ok;
}

bool writeDisplayRecord(const std::string& text) { return writeDisplayRecord(text, DisplayRecordLayout{}); }

// On Linux both names appear as files in /dev/shm, the semaphore with "sem." in front, so access
// can test them without opening them.
bool displayShmExists() { return access("/dev/shm/tuvk_marovia_shm", F_OK) == 0; }
bool displaySemExists() { return access("/dev/shm/sem.tuvk_marovia_sem", F_OK) == 0; }

void removeDisplayRecord() {
  shm_unlink(kShm);
  sem_unlink(kSem);
}

}  // namespace popwintest
