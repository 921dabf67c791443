#ifndef TUVK_SYMMOBJECT_H
#define TUVK_SYMMOBJECT_H

#include <functional>

#include "ByteArray.h"
#include "SecureObject.h"
#include "UKeyError.h"

// A symmetric cipher session of a device (kind 2): the input buffering and
// the PKCS#5 padding every cipher session shares. A subclass wraps the
// prepare steps around its cipher. The base's operations answer 0x8004.
class SymmObject : public SecureObject {
 public:
  enum Mode : int { kEcb = 1, kCbc = 2 };
  enum PaddingRule : int { kNoPadding = 0, kPkcs5 = 1 };

  SymmObject(UKeyDevice* device, int id) : SecureObject(device, OBJECT_TYPE_SYMMETRIC, id) {}
  ~SymmObject() override;

  // The class for the algorithm type of info's algorithm id: software 33, 34
  // (3DES), 35-37 (AES), 32 (single DES, which never computes) and 41 (SM4,
  // which no algorithm id reaches); the bank key's slot object for 38 and 40
  // (keys held on the key); null for any other type.
  static SymmObject* createObject(UKeyDevice* device, int id, const SecureObjectInfo& info);

  virtual UKeyError init(bool encrypt, int mode, int padding, int reserved, const ByteArray& key, const ByteArray& iv);
  virtual UKeyError update(const ByteArray& in, ByteArray& out);
  virtual UKeyError final(ByteArray& out);

  // Block size, IV size and key length of the object's algorithm type;
  // false for a type without them.
  bool getAlgoParam();

 protected:
  // Clears, then checks and keeps key, IV and the rules: 0x8004 for a type
  // without parameters, 0x8001 for a key or (in CBC) an IV of the wrong length.
  UKeyError initPrepare(bool encrypt, int mode, int padding, int reserved, const ByteArray& key, const ByteArray& iv);
  // Splits rest + in into the whole blocks to process now (work) and the
  // bytes to keep; decryption keeps one whole block back for final.
  void updatePrepare(const ByteArray& in, ByteArray& work);
  // The last part to process: the padded rest when encrypting, the rest when
  // decrypting; 0x8003 for no padding on encryption, a decryption rest that is
  // not whole blocks or a last part over one block; 0x8004 for another rule.
  UKeyError finalPrepare(ByteArray& last);
  // finalPrepare, the last part through crypt (which answers 0 or the
  // failure), and for a PKCS#5 decryption the padding removed (0x8003 when
  // there is none); out is replaced only on success.
  UKeyError finishWith(const std::function<UKeyError(const ByteArray& data, ByteArray& out)>& crypt, ByteArray& out);
  // Forgets key, chaining value and rest.
  void clear();

  ByteArray key_;
  ByteArray chain_;  // the IV at init
  ByteArray rest_;   // input not yet processed
  bool encrypt_ = true;
  int mode_ = 0;
  int padding_ = 0;
  int blockSize_ = 0;
  int ivSize_ = 0;
  int keyLength_ = 0;
};

#endif
