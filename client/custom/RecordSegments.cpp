/*
 * Recomputes a record's System V key from a folder's stat data, so its segments can be found and
 * removed without a path.
 */
#include "RecordSegments.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

key_t RecordKey(const struct stat& stFolder, int nId) {
  // As ftok: the inode's low 16 bits, the device's low 8, the id's low 8.
  return static_cast<key_t>((stFolder.st_ino & 0xffff) | ((stFolder.st_dev & 0xff) << 16) |
                            ((static_cast<unsigned>(nId) & 0xff) << 24));
}

void RemoveOwnSegment(key_t key) {
  const int nShmid = shmget(key, 0, 0);
  shmid_ds info{};
  // A creator who is not the owner could also remove the segment, so the owner is compared first.
  if (nShmid != -1 && shmctl(nShmid, IPC_STAT, &info) == 0 && info.shm_perm.uid == geteuid())
    shmctl(nShmid, IPC_RMID, nullptr);
}

void RemoveFolderSegments(const struct stat& stFolder) {
  for (const int nId : sharememory::kRecordIds) RemoveOwnSegment(RecordKey(stFolder, nId));
}
