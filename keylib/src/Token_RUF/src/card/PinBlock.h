#ifndef TUVK_PINBLOCK_H
#define TUVK_PINBLOCK_H

#include "ByteArray.h"
#include "DeviceHandle.h"
#include "UKeyPin.h"

// PIN blocks towards the key: a payload behind the 0x2105 padding, RSA under
// the key's PIN-protect public key, least significant byte first.
enum PinBlockMode {
  kPinBlockReload = 0,  // with the PIN header or the key header
  kPinBlockVerify = 1,
  kPinBlockChange = 2,
  kPinBlockInit = 3,
};

// header: soid and algorithm id for the key header of mode 0 without the PIN
// header. 0, or -1 when the block cannot be built.
int paddingAndEncrypt(const DeviceHandle& handle, const ByteArray& first, const ByteArray& second,
                      const ByteArray& challenge, ByteArray& out, int mode, bool pinHeader, const ByteArray& header);

// Opens a PIN block that came from the pop-up with the connection's copy of
// the PIN transport key pair; checks the challenge and the PIN length (6-16).
int getPlainPIN(DeviceHandle handle, const UKeyPin& pin, ByteArray& plain);

// The PIN characters of a UKeyPin whatever its form; -1 when it cannot be opened.
int plainPinOf(const DeviceHandle& handle, const UKeyPin& pin, ByteArray& plain);

#endif
