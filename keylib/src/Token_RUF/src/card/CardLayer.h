/*
 * The interface through which the device model drives a connected key. A handle is filled by
 * c_connectDevice, passed to the operations and finally given to c_disconnectDevice. Most calls
 * return an int that has to be compared with 0x9000, because failures can be positive as well as
 * negative. PIN and key-loading calls also need the 128-byte PIN protection modulus in the handle
 * and fail with -1 without it.
 */
#ifndef TUVK_CARDLAYER_H
#define TUVK_CARDLAYER_H

#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "DeviceHandle.h"
#include "DeviceRecords.h"
#include "UKeyPin.h"

// The key's operations as the device model sees them. Each answers the key's
// last status word (0x9000 success), a transport or unwrapping failure (-1,
// -2), or one of this layer's codes.
const int CARD_BAD_RANGE = 0x201;  // offset or length of a file operation
// Like CARD_BAD_RANGE, it lies below 0x9000 and is returned before any command is sent.
const int CARD_BAD_ARG = 0x301;    // PIN id or count

bool c_enumDevice(std::vector<DeviceDescription>& list);
bool c_connectDevice(const DeviceDescription& description, DeviceHandle& handle);
// Also returns true when the key has stopped answering, since the connection is closed in that
// case too.
bool c_disconnectDevice(DeviceHandle& handle);
int c_getDeviceInfo(const DeviceHandle& handle, DeviceInfo& info);
int c_selectFile(const DeviceHandle& handle, ByteArray fileId);
// Replaces the content of out. If a later chunk fails, out holds the part read so far.
int c_readBinFile(const DeviceHandle& handle, int offset, int length, ByteArray& out);
int c_updateBinFile(const DeviceHandle& handle, int offset, int length, ByteArray data);
// Appends to out instead of replacing it.
int c_getRandom(const DeviceHandle& handle, int n, ByteArray& out);
int c_sendCommandDirect(const DeviceHandle& handle, const ByteArray& apdu, ByteArray& answer);

int c_verifyPin(const DeviceHandle& handle, unsigned char pinId, const UKeyPin& pin);
int c_getPinRetryTimes(const DeviceHandle& handle, unsigned char pinId);
// Either PIN may be in any form that plainPinOf accepts, and the two forms need not match.
int c_changePin(const DeviceHandle& handle, unsigned char pinId, const UKeyPin& oldPin, const UKeyPin& newPin);
int c_reloadPin(const DeviceHandle& handle, unsigned char pinId, const UKeyPin& newPin);
int c_initDevice(const DeviceHandle& handle, const UKeyPin& pin);
int c_isDefaultPin(const DeviceHandle& handle, bool& isDefault);

int c_generateKeyPair(const DeviceHandle& handle, unsigned char soid, unsigned char algo);
int c_generateSm2KeyPair(const DeviceHandle& handle, unsigned char soid, unsigned char algo, bool flag);
int c_importKeyPair(const DeviceHandle& handle, int soid, int type, ByteArray first, ByteArray second);
// With a 16-byte challenge, the key can be at most 97 bytes long: 125 less 16 for the challenge,
// 11 for the header and 1 for the length.
int c_reloadSO(const DeviceHandle& handle, unsigned char soid, unsigned char algorithmId, ByteArray key);
int c_asymm_encrypt(const DeviceHandle& handle, unsigned char soid, const ByteArray& data, ByteArray& out);
int c_asymm_decrypt(const DeviceHandle& handle, unsigned char soid, const ByteArray& data, ByteArray& out);
int c_sign(const DeviceHandle& handle, unsigned char soid, unsigned char algo, const ByteArray& data, ByteArray& out);
int c_verifySignature(const DeviceHandle& handle, unsigned char soid, const ByteArray& signature, ByteArray& out);
int c_ecc_verifySignature(const DeviceHandle& handle, unsigned char soid, const ByteArray& digest,
                          const ByteArray& signature, ByteArray& out);
int c_ecc_getZ(const DeviceHandle& handle, unsigned char soid, const ByteArray& id, ByteArray& out);
int c_genPkcs10(const DeviceHandle& handle, unsigned char soid, unsigned char algo, ByteArray& out);
// The result is appended to out. The iv is sent only when cbc is true; this layer adds no padding
// to data.
int c_symm_encrypt(const DeviceHandle& handle, unsigned char id, bool cbc, const ByteArray& data,
                   const ByteArray& iv, ByteArray& out);
int c_symm_decrypt(const DeviceHandle& handle, unsigned char id, bool cbc, const ByteArray& data,
                   const ByteArray& iv, ByteArray& out);
// The last parameter is ignored.
int c_lcdSign(const DeviceHandle& handle, unsigned char soid, unsigned char algo, const ByteArray& data,
              ByteArray& out, int unused);
int c_getUserOperator(const DeviceHandle& handle, ByteArray& answer);
// Pass 0 for a setting that should stay as it is; at least one must be nonzero.
int c_setLanguage(const DeviceHandle& handle, unsigned char language, unsigned char charset);
int c_readSoidInfo(const DeviceHandle& handle, unsigned char soid, ByteArray& out);
int c_readPlainPubKey(const DeviceHandle& handle, unsigned char soid, ByteArray& out);
int c_deleteCertAndKeyPair(const DeviceHandle& handle, unsigned char soid);
int c_cfca_getSN(const DeviceDescription& description, ByteArray& out);

bool findx(const ByteArray& a, const ByteArray& b, unsigned char c);

#endif
