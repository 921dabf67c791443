#ifndef TUVK_DEVICEIO_H
#define TUVK_DEVICEIO_H

#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "DeviceHandle.h"

// ISO 7816 command exchange with the key over its transport, and the secure
// channel set up at every connect.

const int DEVIO_NAME_EMPTY = 0x10000001;
const int DEVIO_NOT_SCSI_GENERIC = 0x10000002;
const int DEVIO_CHANNEL_FAILED = 0x10000031;

int dev_enumDevice(std::vector<DeviceDescription>& list);
int dev_connectDevice(const DeviceDescription& description, DeviceHandle& handle);
// Channel set-up, then the key's PIN-protect public key.
int dev_resetDevice(DeviceHandle& handle);
// The final status word (0x9000 on success), or -1 / -2 for a transport or
// unwrapping failure. response receives the data without status word.
int dev_sendCommand(const DeviceHandle& handle, const ByteArray& apdu, ByteArray& response);
int dev_disconnectDevice(DeviceHandle& handle);

// Plain exchange of the channel set-up: 0 on 9000, else the status word; -1
// transport failure, -2 answer shorter than 2 bytes, -3 continuation shorter
// than 2 bytes.
int mySendCommand(DeviceHandle handle, const ByteArray& apdu, ByteArray& response);
int ConsultChannelKey(DeviceHandle& handle);

// Small conversions kept for callers of the older interface.
int int2ByteArr(unsigned value, unsigned char out[4]);
unsigned byteArr2Int(const unsigned char in[4]);
// Hex text (at most 256 characters; an odd length gets a leading '0') to bytes.
ByteArray DeviceIO_HexStr2Byte(const char* text);
ByteArray DeviceIO_String2Byte_new(const char* text);
int isAtLeastVistaOrLater();

// How many GET RESPONSE continuations one exchange follows at most.
const int kMaxGetResponse = 16;

#endif
