#ifndef TUVK_P11_SLOTFUNCTIONS_H
#define TUVK_P11_SLOTFUNCTIONS_H

#include <map>
#include <vector>

#include "ByteArray.h"
#include "DeviceEnumeration.h"
#include "DeviceDescription.h"
#include "DeviceRecords.h"
#include "SlotObject.h"
#include "UKeyError.h"
#include "UKeyPin.h"

// The module's doors to the token API. Every slot-level call opens the key
// first (a probe of the open key, reopened when it fails); when that fails
// the slot is removed from the table.
//
// Inside an export each token call runs with the module lock let go (it may
// wait for the key while another thread's user answers, or for the user
// itself: T_VerifyPin, T_ChangePin, T_Signature, which the slot counts in
// userWaits while they run). The slot stays alive for the export, but
// another thread may meanwhile remove it, close sessions or change its
// state: after a call the caller checks again what it relies on. A slot no
// longer in the table answers 0x8002 without a token call.
namespace p11 {

UKeyError openDevice(SlotObject* slot);
// The same, with the slot's device handle as opened.
UKeyError openDevice(SlotObject* slot, Handle& device);
UKeyError T_GetInfo(SlotObject* slot, DeviceInfo& info);
UKeyError T_GetRandom(SlotObject* slot, unsigned n, ByteArrayBuffer& out);
UKeyError T_VerifyPin(SlotObject* slot, UKeyPin& pin);
UKeyError T_ChangePin(SlotObject* slot, UKeyPin& oldPin, UKeyPin& newPin);
UKeyError T_EnumObject(SlotObject* slot, int objectType, Handle* objects, unsigned& count);
// Each buffer of the map receives its attribute's value, or stays empty when
// the value does not fit it. An empty map succeeds without a token call.
UKeyError Wrap_T_ReadObjAttribute(SlotObject* slot, Handle object, std::map<CK_ATTRIBUTE_TYPE, ByteArrayBuffer>& attributes,
                                  UKeyPin& pin);
UKeyError T_Signature(SlotObject* slot, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                      ByteArrayBuffer& out);
UKeyError T_VerifySignature(SlotObject* slot, Handle object, const ByteArray& data, int algorithm,
                            const ByteArray& signature, bool& valid);
// Tries left; -1 when the key cannot be opened or the count is unreadable.
int T_GetPinRetryTimes(SlotObject* slot);

}  // namespace p11

#endif
