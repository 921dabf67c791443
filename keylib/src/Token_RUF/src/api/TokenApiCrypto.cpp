// The token API's cryptographic functions: the key pairs' operations, the
// cipher and hash sessions and SM2's Z.

#include "TokenApi.h"
#include "TokenApiCall.h"

using tokenapi::copyOut;
using tokenapi::onDevice;
using tokenapi::onObjectWithResult;
using tokenapi::zeroOnSuccess;

namespace {

// GM/T 0009's default user id.
const char kDefaultSm2UserId[] = "1234567812345678";
// The default id has this length, and cmdECCGetZ declares the same 16 bytes as its fixed Lc 0x10.
const unsigned kSm2UserIdLength = 16;

}  // namespace

// Without plainZero a success keeps the status word the device answered, so callers should compare
// with UKEY_OK rather than read the raw number.
UKeyError T_PublicKeyEncrypt(Handle device, Handle object, bool pad, const ByteArray& data, ByteArrayBuffer& out) {
  return onObjectWithResult(device, object, out,
                            [&](UKeyDevice& d, ByteArray& r) { return d.pubKeyEncrypt(object, pad, data, r); });
}

// The capacity of out is checked after the device has worked: when it answers 0x8204 the
// decryption has already run, and another call repeats it.
UKeyError T_PrivateKeyDecrypt(Handle device, Handle object, bool pad, UKeyPin& pin, const ByteArray& data,
                              ByteArrayBuffer& out) {
  return onObjectWithResult(device, object, out,
                            [&](UKeyDevice& d, ByteArray& r) { return d.prvKeyDecrypt(object, pad, data, r, pin); });
}

// The signature is made before its length is compared with the room in out, so a retry after
// 0x8204 signs again.
UKeyError T_Signature(Handle device, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                      ByteArrayBuffer& out) {
  return onObjectWithResult(device, object, out,
                            [&](UKeyDevice& d, ByteArray& r) { return d.signature(object, algorithm, data, r, pin); });
}

// There are no result bytes to copy, hence the object check done here and the direct onDevice
// call. The verdict goes into valid, apart from the returned code; with a bad handle valid is not
// written.
UKeyError T_VerifySignature(Handle device, Handle object, const ByteArray& data, int algorithm,
                            const ByteArray& signature, bool& valid) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) { return d.verifySignature(object, data, algorithm, signature, valid); });
}

// Same path as T_Signature, but through the device's lcdSignature.
UKeyError T_LcdSignature(Handle device, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                         ByteArrayBuffer& out) {
  return onObjectWithResult(device, object, out, [&](UKeyDevice& d, ByteArray& r) {
    return d.lcdSignature(object, algorithm, data, r, pin);
  });
}

// session is an output here, so it is not checked on entry as the update and final calls do. The
// later calls must pass the same device handle, since the session is looked up on that device.
UKeyError T_SymmCalcInit(Handle device, Handle& session, bool encrypt, int algorithm, int mode, int padding,
                         int reserved, const ByteArray& key, const ByteArray& iv) {
  return onDevice(device, [&](UKeyDevice& d) {
    return zeroOnSuccess(d.symmCalcInit(encrypt, algorithm, mode, padding, reserved, key, iv, session));
  });
}

UKeyError T_SymmCalcUpdate(Handle device, Handle session, const ByteArray& data, ByteArrayBuffer& out) {
  // The closing true is plainZero: a success is answered as 0, as T_SymmCalcInit does through
  // zeroOnSuccess.
  return onObjectWithResult(
      device, session, out, [&](UKeyDevice& d, ByteArray& r) { return d.symmCalcUpdate(session, data, r); }, true);
}

UKeyError T_SymmCalcFinal(Handle device, Handle session, ByteArrayBuffer& out) {
  // symmCalcFinal has already run when 0x8204 is answered, so give out enough room before the
  // call.
  return onObjectWithResult(
      device, session, out, [&](UKeyDevice& d, ByteArray& r) { return d.symmCalcFinal(session, r); }, true);
}

UKeyError T_HashInit(Handle device, Handle& session, int algorithm) {
  return onDevice(device, [&](UKeyDevice& d) { return zeroOnSuccess(d.hashCalcInit(session, algorithm)); });
}

// Gives no bytes back, so it checks the session itself instead of going through
// onObjectWithResult.
UKeyError T_HashUpdate(Handle device, Handle session, const ByteArray& data) {
  if (!session.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) { return zeroOnSuccess(d.hashCalcUpdate(session, data)); });
}

UKeyError T_HashFinal(Handle device, Handle session, ByteArrayBuffer& out) {
  // The digest is finished on the device first and then measured against out; the room has to be
  // there beforehand.
  return onObjectWithResult(
      device, session, out, [&](UKeyDevice& d, ByteArray& r) { return d.hashCalcFinal(session, r); }, true);
}

UKeyError T_ECCGetZ(Handle device, Handle object, const ByteArray& id, ByteArrayBuffer& z) {
  // Both handles are checked before the id, so a bad handle is reported even when the id is wrong
  // too.
  if (!device.isValid() || !object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    const ByteArray userId = id.isEmpty() ? ByteArray(kDefaultSm2UserId) : id;
    // Applies to a caller's id only, as the default has 16 bytes: a 5-byte id ends here, before
    // the device is asked.
    if (userId.length() != kSm2UserIdLength) return UKEY_BAD_ARGUMENT;
    ByteArray result;
    // copyOut takes result by reference, so it sees the bytes eccGetZ wrote, whatever order the
    // arguments are evaluated in.
    return copyOut(d.eccGetZ(object, userId, result), result, z);
  });
}
