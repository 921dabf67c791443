#ifndef TUVK_SYMMOBJECTV5_H
#define TUVK_SYMMOBJECTV5_H

#include "SymmObject.h"

// A symmetric key slot of the bank key (A7, A9): the session's key is loaded
// into the slot and the key computes, with the buffering and padding of every
// cipher session. Failures from the key give -1 with its status word.
class SymmObjectV5 : public SymmObject {
 public:
  SymmObjectV5(UKeyDevice* device, int id) : SymmObject(device, id) {}

  // Types 38 and 40 (keys on the key) give this class; the software types
  // their software object; any other type none.
  static SymmObject* createObject(UKeyDevice* device, int id, const SecureObjectInfo& info);

  // Loads a key into the slot.
  UKeyError reload(const ByteArray& key);

  UKeyError init(bool encrypt, int mode, int padding, int reserved, const ByteArray& key, const ByteArray& iv) override;
  UKeyError update(const ByteArray& in, ByteArray& out) override;
  UKeyError final(ByteArray& out) override;

 private:
  // The key's status word for data through the slot; CBC keeps the chain.
  int crypt(const ByteArray& data, ByteArray& out);
  void reset();

  bool ready_ = false;  // between a successful init and the end of the operation
};

#endif
