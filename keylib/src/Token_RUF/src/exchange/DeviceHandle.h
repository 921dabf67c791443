#ifndef TUVK_DEVICEHANDLE_H
#define TUVK_DEVICEHANDLE_H

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "PinKeyPair.h"

// One connection to a key. A copy shares the transport and duplicates the
// rest; every copy wipes its key material when it is destroyed.
struct DeviceHandle {
  void* transport = nullptr;
  ByteArrayBuffer sessionKey{32};  // 2-key 3DES key while the secure channel is on
  ByteArrayBuffer unused{32};
  DeviceDescription description;
  ByteArrayBuffer pinProtectKey{128};  // the key's RSA modulus, least significant byte first
  PinKeyPair pinKeyPair;
  unsigned char flag = 0;

  bool channelOn() const { return !sessionKey.isEmpty(); }
};

#endif
