#ifndef TUVK_AUTHOBJECTV5_H
#define TUVK_AUTHOBJECTV5_H

#include "SecureObject.h"
#include "UKeyError.h"
#include "UKeyPin.h"

// One of the bank key's two PINs: id 1 the user PIN, 2 the security
// officer's. Every result keeps the key's status word.
class AuthObjectV5 : public SecureObject {
 public:
  AuthObjectV5(UKeyDevice* device, int id) : SecureObject(device, OBJECT_TYPE_AUTH, id) {}

  // 63C1-63C5 wrong PIN (0x8103), 63C0 and 6983 blocked (0x8105), 6F00 the
  // key waits for its button (1).
  UKeyError verifyPin(const UKeyPin& pin);
  UKeyError reload(const UKeyPin& pin);
  UKeyError changePin(const UKeyPin& oldPin, const UKeyPin& newPin);
  // True only when the key says its user PIN is still the default one.
  bool isDefaultPin();
};

#endif
