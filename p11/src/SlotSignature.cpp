// On-key RSA signatures with the slot's cached PIN, their verification, and
// the PIN hand-over to the SKF library of the same key.
#include "HashCodes.h"
#include "KeyShm.h"
#include "P11Export.h"
#include "SlotFunctions.h"
#include "SlotManage.h"

namespace p11 {

namespace {

constexpr unsigned kMinPin = 6;
constexpr unsigned kMaxPin = 8;
constexpr unsigned kSignatureRoom = 256;

}  // namespace

bool SlotObject::signature(int index, const ByteArray& hash, ByteArrayBuffer& out) {
  SessionContext& context = session(index).context;
  if (!device().isValid() || !context.keyHandle.isValid()) return false;
  // Only a DigestInfo given by the caller is signed, and only SHA-1 and
  // SHA-256 ones: the key builds the DigestInfo from the hash type.
  if ((context.hashCode & 0xFF) != kHashDigestInfo || ((context.hashCode >> 8) & 0xFF) == 0) return false;
  context.hashCode >>= 8;
  const uint32_t code = context.hashCode;
  if (code != kHashSha1 && code != kHashSha256) return false;
  if (!pinCached()) return false;
  UKeyPin pin;
  if (getUserPin(pin) != 0 || pin.pinBuffer().length() < kMinPin || pin.pinBuffer().length() > kMaxPin) {
    pin = UKeyPin();
    return false;
  }
  const Handle key = context.keyHandle;
  const unsigned cacheChanges = pinCacheChanges();
  ByteArrayBuffer signed_(kSignatureRoom);
  if (T_Signature(this, key, static_cast<int>(code), pin, hash, signed_) != UKEY_OK) {
    // A refused PIN must not be tried again on every later signature; a PIN
    // another thread cached (or a logout) meanwhile is newer than the one refused.
    if (SlotManage::instance().holds(this) && pinCacheChanges() == cacheChanges) clearPinCache();
    return false;
  }
  // The hand-over names the key by its serial text; a failure to read it
  // loses the hand-over only (and may have removed the slot).
  bool alive = true;
  if (serial.isEmpty()) {
    DeviceInfo info;
    if (T_GetInfo(this, info) == UKEY_OK) {
      serial = info.serialNumber.toByteArray();
    } else {
      alive = false;
    }
  }
  if (alive) {
    // The hand-over record's semaphore may be held by another process.
    const ByteArray name = serial;
    WithoutModuleLock([&] { return write_to_shm_Slot(pin, name); });
  }
  ByteArray bigEndian = signed_.toByteArray();
  bigEndian.reverse();  // the key answers least significant byte first
  out.clear();
  out.append(bigEndian);
  return true;
}

bool SlotObject::verifySig(int index, const ByteArray& digest, const ByteArray& signature) {
  const SessionContext& context = session(index).context;
  if (!device().isValid() || !context.keyHandle.isValid()) return false;
  // The key's public operation takes the signature least significant byte
  // first, the order in which its own signatures come out.
  ByteArray reversed = signature;
  reversed.reverse();
  bool valid = false;
  const UKeyError rc =
      T_VerifySignature(this, context.keyHandle, digest, static_cast<int>(context.hashCode), reversed, valid);
  return rc == UKEY_OK && valid;
}

}  // namespace p11
