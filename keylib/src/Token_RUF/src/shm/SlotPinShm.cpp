/*
 * Hands a plain PIN from one process to another through a shared record that is removed when
 * taken. The writer checks the PIN and serial before it opens the record, then fills it from
 * scratch; the reader checks the flag and serial, copies the PIN out and removes the record while
 * it still holds the semaphore.
 */
#include <cstring>

#include "KeyShm.h"
#include "ShmRecord.h"

const char kSlotPinShmName[] = "/tuvk_marovia_shm_Slot";
const char kSlotPinSemName[] = "/tuvk_marovia_sem_Slot";

namespace {

// Room for the characters and their zero byte before the key's serial.
const unsigned kMaxCharacters = UKeyPin::kBufferCapacity;

}  // namespace

int write_to_shm_Slot(const UKeyPin& pin, const ByteArray& serial) {
  const ByteArrayBuffer& characters = pin.pinBuffer();
  // The reader finds the end of the PIN by its zero byte, so a PIN containing one would come back
  // cut short and is refused.
  if (pin.form() != UKeyPin::kPlain || characters.isEmpty() || characters.length() > kMaxCharacters ||
      std::memchr(characters.data(), 0, characters.length()) != nullptr || pin.keyBuffer().length() > 16 ||
      serial.isEmpty() || serial.length() > static_cast<unsigned>(kShmMaxSerialLength))
    return -1;
  ShmRecord record(kSlotPinShmName, kSlotPinSemName, ShmRecord::Open::kCreate);
  if (!record.usable()) return -1;
  unsigned char* bytes = record.bytes();
  std::memset(bytes, 0, kShmSize);
  putLe32(bytes, 1);
  putLe32(bytes + 4, 0);  // the plain-length word of a plain PIN
  std::memcpy(bytes + kPinKeyOffset, pin.keyBuffer().data(), pin.keyBuffer().length());
  std::memcpy(bytes + kPinDataOffset, characters.data(), characters.length());
  putKeySerial(bytes, serial);
  return 0;
}

int read_from_shm_Slot(UKeyPin& pin, const ByteArray& serial) {
  ShmRecord record(kSlotPinShmName, kSlotPinSemName, ShmRecord::Open::kExistingStrict);
  if (!record.usable()) return -1;
  const unsigned char* bytes = record.bytes();
  // A record for another key is left in place for its own reader.
  if (getLe32(bytes) != 1 || !namesKey(bytes, serial)) return -1;
  const unsigned char* start = bytes + kPinDataOffset;
  // The search covers the longest PIN plus its zero byte; for six characters the zero lies at
  // index 6 and count is 6.
  const void* zero = std::memchr(start, 0, kMaxCharacters + 1);
  const auto count = zero != nullptr ? static_cast<unsigned>(static_cast<const unsigned char*>(zero) - start) : 0u;
  const bool taken = count > 0;
  if (taken) {
    pin.setPlainPin(ByteArray(start, count));
    pin.setPlainLength(getLe32(bytes + 4));
    pin.setKeyBuffer(ByteArray(bytes + kPinKeyOffset, 16));
  }
  // Taken once; a malformed record of this key is dropped too.
  record.wipeAndUnlink();
  return taken ? 0 : -1;
}
