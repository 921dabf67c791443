#ifndef TUVK_TOKENAPICALL_H
#define TUVK_TOKENAPICALL_H

#include "ByteArray.h"
#include "DeviceHandleManage.h"
#include "UKeyDevice.h"
#include "UKeyError.h"

// What every token API function does around its device operation.
namespace tokenapi {

// Runs op on the device under the handle with its device lock held; the
// device stays alive for the call even when another thread closes it
// meanwhile. 0x8002 for no such device.
template <typename Operation>
UKeyError onDevice(Handle device, Operation op) {
  DeviceUse use = DeviceHandleManage::getInstance().useDevice(device);
  if (!use) return UKEY_BAD_HANDLE;
  return op(*use);
}

// Hands a successful result into the caller's buffer: cleared, then the
// result, or 0x8204 (buffer left empty) when it does not fit. A failure
// passes through and leaves the buffer alone. success: what a success answers.
inline UKeyError copyOut(const UKeyError& rc, const ByteArray& result, ByteArrayBuffer& out, const UKeyError& success) {
  if (rc != UKEY_OK) return rc;
  out.clear();
  if (out.capacity() < result.length()) return UKEY_BUFFER_TOO_SMALL;
  out.append(result);
  return success;
}
inline UKeyError copyOut(const UKeyError& rc, const ByteArray& result, ByteArrayBuffer& out) {
  return copyOut(rc, result, out, rc);
}

// A success answered as the plain 0, without the device's status word.
inline UKeyError zeroOnSuccess(const UKeyError& rc) { return rc != UKEY_OK ? rc : UKeyError(UKEY_OK); }

// A device operation on a key object or session whose byte result is copied
// out; 0x8002 before the look-up when that handle is not valid. op(device,
// result) runs the operation.
template <typename Operation>
UKeyError onObjectWithResult(Handle device, Handle object, ByteArrayBuffer& out, Operation op, bool plainZero = false) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    const UKeyError rc = op(d, result);
    return copyOut(rc, result, out, plainZero ? UKeyError(UKEY_OK) : rc);
  });
}

}  // namespace tokenapi

#endif
