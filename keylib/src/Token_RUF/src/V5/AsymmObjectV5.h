#ifndef TUVK_ASYMMOBJECTV5_H
#define TUVK_ASYMMOBJECTV5_H

#include <map>

#include "ByteArray.h"
#include "SecureObject.h"
#include "UKeyError.h"

// A key-pair slot of the bank key with its attribute and certificate files
// (file ids in the first two fields of the object's info). Every result from
// the key keeps its status word. An idle slot (state 1) holds no key: it
// refuses the key operations with 0x8003.
class AsymmObjectV5 : public SecureObject {
 public:
  // Attribute ids answered by the object itself rather than the attribute file.
  static constexpr int kAttrCertificate = 17;
  static constexpr int kAttrPublicKey = 288;
  static constexpr int kAttrKeySize = 289;

  AsymmObjectV5(UKeyDevice* device, int id) : SecureObject(device, OBJECT_TYPE_KEYPAIR, id) {}

  // Total length of a DER item from its first five bytes (long length forms
  // 81, 82, 83 only); 0 when the header gives none.
  static int getCertLen(const ByteArray& header);

  // Fills each buffer of the map; 0x8204 (and stop) when a value does not fit.
  virtual UKeyError readAttr(std::map<int, ByteArrayBuffer>& attributes);
  virtual UKeyError writeAttr(std::map<int, ByteArray>& attributes);
  virtual UKeyError readCert(ByteArray& cert);
  virtual UKeyError writeCert(const ByteArray& cert);
  // type: algorithm code 16, 17 (RSA-1024, -2048) or 18-20 (SM2).
  virtual UKeyError genKeyPair(int type);
  virtual UKeyError importKeyPair(int type, const ByteArray& first, const ByteArray& second);
  virtual UKeyError readPublicKey(ByteArray& out);
  virtual UKeyError reset();
  virtual UKeyError encrypt(const ByteArray& in, ByteArray& out);
  virtual UKeyError decrypt(const ByteArray& in, ByteArray& out);
  virtual UKeyError signature(const ByteArray& data, int hashType, ByteArray& out);
  virtual UKeyError verifySignature(const ByteArray& digest, int type, const ByteArray& signature, bool& valid);
  // 1 while the key waits for the user to confirm on it.
  virtual UKeyError lcdSignature(int hashType, const ByteArray& data, ByteArray& out, int unused);
  virtual UKeyError getZ(const ByteArray& id, ByteArray& out);

 private:
  bool idle() const { return getState() == 1; }
  // Algorithm code of the key held in the slot.
  int algorithmType() const { return getAlgoType(getSoInfo().type); }
  // RSA inputs must be one modulus long.
  bool usableRsaInput(const ByteArray& in) const;
  ByteArray attributeFile() const { return getSoInfo().fields[0]; }
  ByteArray certificateFile() const { return getSoInfo().fields[1]; }
  unsigned char slot() const { return static_cast<unsigned char>(getSoId()); }
};

#endif
