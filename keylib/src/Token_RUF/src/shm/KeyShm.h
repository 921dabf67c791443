#ifndef TUVK_KEYSHM_H
#define TUVK_KEYSHM_H

#include "ByteArray.h"
#include "UKeyPin.h"

// The key middleware's three shared memories, one home for their layouts and
// for every reader and writer (the device core, the PKCS#11 module, the key
// tool). Each is 4096 bytes under a named semaphore of its own; memories and
// semaphores are made with mode 0600 (the pop-up runs as the same user),
// another user's object under a name is never used, and one's own found open
// to others is removed and made anew (a descriptor opened while it was open
// stays on the old one). While another user's object holds a fixed name
// below, this user's memory or semaphore is the name followed by "." and the
// user id (PerUserName.h), for writers and readers alike. A semaphore that is not released within
// kShmWaitMs counts as a memory that cannot be opened.
//
// The two PIN records name the key they belong to: the key's serial text at
// kShmSerialOffset (int32 length, then the text), past the longest protected
// PIN. A record that names another key counts as absent. Their protection
// rests on the access rights: the key that protects the cached PIN lies in
// the same record.

extern const char kDisplayShmName[];   // "/tuvk_marovia_shm"
extern const char kDisplaySemName[];   // "/tuvk_marovia_sem"
extern const char kPinCacheShmName[];  // "/tuvk_marovia_shm_pin"
extern const char kPinCacheSemName[];  // "/tuvk_marovia_sem_pin"
extern const char kSlotPinShmName[];   // "/tuvk_marovia_shm_Slot"
extern const char kSlotPinSemName[];   // "/tuvk_marovia_sem_Slot"

const int kShmSize = 4096;
const int kShmWaitMs = 2000;
const int kShmSerialOffset = 1024;
const int kShmMaxSerialLength = 64;

// Display record: int32 present flag (1), int32 length n, the n bytes of
// data and a zero byte (the pop-up reads up to the first zero byte), in host
// byte order. Data longer than kDisplayMaxData is not written: the record is
// left with flag 0, so the window never shows an earlier transaction.
const int kDisplayDataOffset = 8;
const int kDisplayMaxData = kShmSize - kDisplayDataOffset - 1;

// PIN cache: int32 flag (1), int32 plain length L, the 16-byte key at 8, the
// SM4 form of the PIN (16 x (L div 16 + 1) bytes) at 24; little-endian.
// PIN hand-over: int32 flag (1), int32 plain-length word (0: the PIN is
// plain), the PIN holder's 16-byte key buffer at 8, the PIN characters and a
// zero byte at 24; little-endian. The reader takes the word and the key as
// they lie.
const int kPinKeyOffset = 8;
const int kPinDataOffset = 24;

// Writes the display record. Failures are printed, not reported: the
// confirmed signing goes on.
void writeShm(const ByteArray& data);

// The PIN cache of a direct-link key. write_to_shm takes a PIN in its SM4
// form (UKeyPin::setProtectedText); read_from_shm gives it back in that form
// under the record's key. 0, or -1.
int write_to_shm(const UKeyPin& pin, const ByteArray& serial);
int read_from_shm(UKeyPin& pin, const ByteArray& serial);
// Whether a usable cache record of this key is there.
bool shm_exist(const ByteArray& serial);
// Wipes the cache record and removes it (after a refused PIN, or when a key
// is unplugged). 0, or -1 when there was none of this user's.
int remove_pin_cache();

// The PIN hand-over from the PKCS#11 module to the SKF signing. The writer
// takes a plain PIN (UKeyPin::setPlainPin); the reader takes only a record
// that names this key, once: the record is wiped and removed when taken.
int write_to_shm_Slot(const UKeyPin& pin, const ByteArray& serial);
int read_from_shm_Slot(UKeyPin& pin, const ByteArray& serial);

#endif
