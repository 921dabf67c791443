// The token API's cryptographic functions: the key pairs' operations, the
// cipher and hash sessions and SM2's Z.

#include "TokenApi.h"
#include "TokenApiCall.h"

using tokenapi::copyOut;
using tokenapi::onDevice;

namespace {

// GM/T 0009's default user id.
const char kDefaultSm2UserId[] = "1234567812345678";
const unsigned kSm2UserIdLength = 16;

}  // namespace

UKeyError T_PublicKeyEncrypt(Handle device, Handle object, bool pad, const ByteArray& data, ByteArrayBuffer& out) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.pubKeyEncrypt(object, pad, data, result), result, out);
  });
}

UKeyError T_PrivateKeyDecrypt(Handle device, Handle object, bool pad, UKeyPin& pin, const ByteArray& data,
                              ByteArrayBuffer& out) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.prvKeyDecrypt(object, pad, data, result, pin), result, out);
  });
}

UKeyError T_Signature(Handle device, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                      ByteArrayBuffer& out) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.signature(object, algorithm, data, result, pin), result, out);
  });
}

UKeyError T_VerifySignature(Handle device, Handle object, const ByteArray& data, int algorithm,
                            const ByteArray& signature, bool& valid) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) { return d.verifySignature(object, data, algorithm, signature, valid); });
}

UKeyError T_LcdSignature(Handle device, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                         ByteArrayBuffer& out) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.lcdSignature(object, algorithm, data, result, pin), result, out);
  });
}

UKeyError T_SymmCalcInit(Handle device, Handle& session, bool encrypt, int algorithm, int mode, int padding,
                         int reserved, const ByteArray& key, const ByteArray& iv) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    const UKeyError rc = d.symmCalcInit(encrypt, algorithm, mode, padding, reserved, key, iv, session);
    return rc != UKEY_OK ? rc : UKeyError(UKEY_OK);
  });
}

UKeyError T_SymmCalcUpdate(Handle device, Handle session, const ByteArray& data, ByteArrayBuffer& out) {
  if (!session.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.symmCalcUpdate(session, data, result), result, out, UKEY_OK);
  });
}

UKeyError T_SymmCalcFinal(Handle device, Handle session, ByteArrayBuffer& out) {
  if (!session.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.symmCalcFinal(session, result), result, out, UKEY_OK);
  });
}

UKeyError T_HashInit(Handle device, Handle& session, int algorithm) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    const UKeyError rc = d.hashCalcInit(session, algorithm);
    return rc != UKEY_OK ? rc : UKeyError(UKEY_OK);
  });
}

UKeyError T_HashUpdate(Handle device, Handle session, const ByteArray& data) {
  if (!session.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    const UKeyError rc = d.hashCalcUpdate(session, data);
    return rc != UKEY_OK ? rc : UKeyError(UKEY_OK);
  });
}

UKeyError T_HashFinal(Handle device, Handle session, ByteArrayBuffer& out) {
  if (!session.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) {
    ByteArray result;
    return copyOut(d.hashCalcFinal(session, result), result, out, UKEY_OK);
  });
}

UKeyError T_ECCGetZ(Handle device, Handle object, const ByteArray& id, ByteArrayBuffer& z) {
  if (!device.isValid() || !object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    const ByteArray userId = id.isEmpty() ? ByteArray(kDefaultSm2UserId) : id;
    if (userId.length() != kSm2UserIdLength) return UKEY_BAD_ARGUMENT;
    ByteArray result;
    return copyOut(d.eccGetZ(object, userId, result), result, z);
  });
}
