#ifndef TUVK_DISPLAYRECORDLAYOUT_H
#define TUVK_DISPLAYRECORDLAYOUT_H

// The display record of a confirmed signature, one layout for its writer
// (the key library, before it asks the pop-up to wait for the key's button)
// and its reader (the pop-up's confirmation window, which removes it): a
// shared memory of kDisplayRecordBytes under a named semaphore, holding an
// int32 present flag (1), an int32 length and, from kDisplayRecordTextOffset,
// the text up to its first zero byte, in host byte order.

#define TUVK_DISPLAY_SHM_NAME "/tuvk_marovia_shm"
#define TUVK_DISPLAY_SEM_NAME "/tuvk_marovia_sem"

inline constexpr int kDisplayRecordBytes = 4096;
inline constexpr int kDisplayRecordTextOffset = 8;

#endif
