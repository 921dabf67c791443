// The token API's secure-object functions: listing, idle slots, attributes,
// key pairs and certificates, key import and certificate requests.

#include <list>
#include <map>

#include "TokenApi.h"
#include "TokenApiCall.h"

using tokenapi::onDevice;

// count is the room in objects on entry and the number of objects found on return. The arguments
// are checked inside the device call, so a bad device handle is reported first.
UKeyError T_EnumObject(Handle device, int objectType, Handle* objects, unsigned& count) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    // A null array is refused, so asking for the number alone still takes an array of at least one
    // entry.
    if (objects == nullptr || count == 0) return UKEY_BAD_ARGUMENT;
    std::list<Handle> found;
    const UKeyError rc = d.enumObjects(objectType, found);
    if (rc != UKEY_OK) return rc;
    const unsigned room = count;
    // Set before the room is checked, so the caller learns the size needed: with room for 2 and 5
    // found, count becomes 5, the answer is 0x8204 and objects is untouched.
    count = static_cast<unsigned>(found.size());
    if (found.size() > room) return UKEY_BUFFER_TOO_SMALL;
    unsigned i = 0;
    for (const Handle& h : found) objects[i++] = h;
    return rc;
  });
}

// The chosen slot comes back in object, filled in by the device; with a bad device handle it is
// left as it was.
UKeyError T_GetIdleObject(Handle device, int objectType, Handle& object, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) { return d.getIdleObject(objectType, object, pin); });
}

// Works in two passes: the wanted ids are collected into a map for the device to fill, then the
// values are copied back into the caller's items. When the read fails the items keep their old
// content.
UKeyError T_ReadObjAttribute(Handle device, Handle object, UKeyObjectAttributeContainer& attributes, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    if (attributes.count() == 0) return UKEY_BAD_ARGUMENT;
    std::map<int, ByteArrayBuffer> values;
    for (unsigned i = 0; i < attributes.count(); ++i) {
      const UKeyObjectAttribute* item = attributes.getItem(i);
      // Ids of 0 or below are not asked for. When an id occurs twice, emplace keeps the first
      // item's buffer.
      if (item->id > 0) values.emplace(item->id, item->value);
    }
    const UKeyError rc = d.readSecureObjectAttributes(object, values, pin);
    if (rc != UKEY_OK) return rc;
    for (unsigned i = 0; i < attributes.count(); ++i) {
      UKeyObjectAttribute* item = attributes.getItem(i);
      // The same test as in the first pass, so an item that was not asked for keeps its value.
      if (item->id <= 0) continue;
      item->value.clear();
      // Looked up by id, not by position, so two items with the same id both receive the one value
      // read.
      const ByteArrayBuffer& value = values[item->id];
      // A value longer than the item's room leaves the item empty.
      item->value.append(value.data(), value.length());
    }
    return rc;
  });
}

UKeyError T_UpdateObjAttribute(Handle device, Handle object, UKeyObjectAttributeContainer& attributes, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    if (attributes.count() == 0) return UKEY_BAD_ARGUMENT;
    std::map<int, ByteArray> values;
    for (unsigned i = 0; i < attributes.count(); ++i) {
      const UKeyObjectAttribute* item = attributes.getItem(i);
      // Assignment lets the last item win when an id occurs twice, the reverse of the read above.
      // Ids of 0 or below are passed on as well.
      values[item->id] = item->value.toByteArray();
    }
    return d.updateSecureObjectAttributes(object, values, pin);
  });
}

UKeyError T_ResetObject(Handle device, Handle object, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) { return d.resetObject(object, pin); });
}

UKeyError T_GenKeyPair(Handle device, Handle object, int algorithm, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) { return d.genKeyPair(object, algorithm, pin); });
}

UKeyError T_WriteCert(Handle device, Handle object, const ByteArray& certificate, UKeyPin& pin) {
  // Answered before the device is looked up, so an invalid object handle does not wait for the
  // device lock.
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device,
                  [&](UKeyDevice& d) { return tokenapi::zeroOnSuccess(d.writeCert(object, certificate, pin)); });
}

UKeyError T_ImportSM2ExKeyPair(Handle device, Handle first, Handle second, const ByteArray& envelope, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    // The import below takes no PIN, so the login has to come first. Both run within one onDevice
    // call: no other token API operation on this device gets between them.
    if (d.verifyPin(pin, true) != UKEY_OK) {
      // The next call asks the user again.
      pin = UKeyPin();
      // Any failure of verifyPin is answered with this code; the device's own code is not passed
      // on.
      return UKEY_WRONG_PIN;
    }
    // Only the status of the import is returned; these bytes are dropped.
    ByteArray out;
    return d.importSM2ExKeyPair(first, second, envelope, out);
  });
}

UKeyError T_ImportKeyPair(Handle device, Handle first, Handle second, const ByteArray& firstBlob,
                          const ByteArray& secondBlob, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) { return d.importKeyPair(first, second, firstBlob, secondBlob, pin); });
}

UKeyError T_GenPKCS10(Handle device, Handle object, int algorithm, ByteArrayBuffer& out, UKeyPin& pin) {
  if (!object.isValid()) return UKEY_BAD_HANDLE;
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    ByteArray request;
    // Only the low byte of algorithm reaches the device: 0x101 would arrive as 0x01. The request
    // is made before its size is known, so too small a buffer shows up only afterwards.
    const UKeyError rc = d.genPKCS10(object, static_cast<unsigned char>(algorithm), request, pin);
    if (rc != UKEY_OK) return rc;
    // Unlike the other results, a request that does not fit leaves the buffer as it was.
    if (out.capacity() < request.length()) return UKEY_BUFFER_TOO_SMALL;
    out.clear();
    out.append(request);
    return UKEY_OK;
  });
}
