#ifndef TUVK_OBJECTATTRIBUTES_H
#define TUVK_OBJECTATTRIBUTES_H

#include <map>

#include "ByteArray.h"
#include "Handle.h"
#include "UKeyError.h"
#include "UKeyPin.h"

// Attributes of an on-key object by attribute id (PKCS#11 numbering), over
// the token API's fixed attribute lists. An empty map answers 0 at once.

// On success every entry of the map holds the value read for its id.
UKeyError Wrap_T_ReadObjAttribute(Handle device, Handle object, std::map<int, ByteArrayBuffer>& attributes,
                                  UKeyPin& pin);
UKeyError Wrap_T_UpdateObjAttribute(Handle device, Handle object, const std::map<int, ByteArray>& attributes,
                                    UKeyPin& pin);

#endif
