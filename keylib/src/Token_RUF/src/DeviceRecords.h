#ifndef TUVK_DEVICERECORDS_H
#define TUVK_DEVICERECORDS_H

#include "ByteArray.h"
#include "Handle.h"

// What the key's device-information answer and its on-key file say about it.
struct DeviceInfo {
  ByteArrayBuffer serialNumber{64};  // answer bytes 10..40 from the first non-zero byte
  ByteArrayBuffer version{64};       // answer bytes 0..7
  int freeSpace = 0;                 // the key does not report it
  int byte8 = 0;                     // answer byte 8
  int defaultPin = 0;                // answer byte 57: 1 while the user PIN is the default
  ByteArrayBuffer label{64};         // token name from the on-key file
  ByteArrayBuffer hexId{64};         // answer bytes 25..40 as lower-case hex
  int filled = 0;                    // 1 once the answer was read
};

struct ContainerInfo {
  ByteArrayBuffer name{256};
  Handle firstKey;
  Handle secondKey;
  int containerType = 0;
};

struct SecureObjectInfo {
  int type = 0;  // algorithm id of the object
  ByteArray fields[6];
  int values[3] = {0, 255, 255};
};

#endif
