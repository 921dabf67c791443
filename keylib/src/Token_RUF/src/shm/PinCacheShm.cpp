/*
 * Keeps one PIN in its SM4-protected form in a shared record, tied to the serial of the key it
 * belongs to. A write fills the record from scratch, and a read hands the PIN back only when the
 * flag, the serial and the length all pass. Each ShmRecord holds the semaphore until it goes out
 * of scope, so the functions here need no locking step of their own.
 */
#include <cstring>

#include "KeyShm.h"
#include "SecureWipe.h"
#include "ShmRecord.h"

const char kPinCacheShmName[] = "/tuvk_marovia_shm_pin";
const char kPinCacheSemName[] = "/tuvk_marovia_sem_pin";

namespace {

// Bytes of the SM4 form of a PIN of this many characters.
int protectedLength(int plainLength) { return 16 * (plainLength / 16 + 1); }

bool validPlainLength(int plainLength) {
  return plainLength > 0 && plainLength <= static_cast<int>(UKeyPin::kMaxTextLength);
}

// The cached PIN when the record is present and this key's.
bool takeCached(const unsigned char* bytes, const ByteArray& serial, UKeyPin& pin) {
  if (getLe32(bytes) != 1 || !namesKey(bytes, serial)) return false;
  const int plainLength = getLe32(bytes + 4);
  // The length comes from shared memory and sets how many bytes are copied below, so it is bounded
  // first.
  if (!validPlainLength(plainLength)) return false;
  pin.setProtectedForm(ByteArray(bytes + kPinDataOffset, static_cast<unsigned>(protectedLength(plainLength))),
                       ByteArray(bytes + kPinKeyOffset, 16), plainLength);
  return true;
}

}  // namespace

int write_to_shm(const UKeyPin& pin, const ByteArray& serial) {
  const ByteArrayBuffer& key = pin.keyBuffer();
  const ByteArrayBuffer& sealed = pin.pinBuffer();
  // These checks come before the record is opened, so a refused PIN leaves an existing cache
  // record as it was.
  if (pin.form() != UKeyPin::kSm4Protected || key.length() != 16 || !validPlainLength(pin.plainLength()) ||
      static_cast<int>(sealed.length()) != protectedLength(pin.plainLength()) || serial.isEmpty() ||
      serial.length() > static_cast<unsigned>(kShmMaxSerialLength))
    return -1;
  ShmRecord record(kPinCacheShmName, kPinCacheSemName, ShmRecord::Open::kCreate);
  if (!record.usable()) return -1;
  unsigned char* bytes = record.bytes();
  std::memset(bytes, 0, kShmSize);
  putLe32(bytes, 1);
  putLe32(bytes + 4, pin.plainLength());
  std::memcpy(bytes + kPinKeyOffset, key.data(), 16);
  std::memcpy(bytes + kPinDataOffset, sealed.data(), sealed.length());
  putKeySerial(bytes, serial);
  return 0;
}

int read_from_shm(UKeyPin& pin, const ByteArray& serial) {
  ShmRecord record(kPinCacheShmName, kPinCacheSemName, ShmRecord::Open::kExistingStrict);
  if (!record.usable()) return -1;
  return takeCached(record.bytes(), serial, pin) ? 0 : -1;
}

bool shm_exist(const ByteArray& serial) {
  UKeyPin probe;
  return read_from_shm(probe, serial) == 0;
}

int remove_pin_cache() {
  ShmRecord record(kPinCacheShmName, kPinCacheSemName, ShmRecord::Open::kExistingOwn);
  if (!record.usable()) return -1;
  record.wipeAndUnlink();
  return 0;
}
