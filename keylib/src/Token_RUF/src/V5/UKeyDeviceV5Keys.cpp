/*
 * Runs the operations on key pairs. Typically keyPairAt resolves the handle, userPin has the PIN
 * verified where one is needed, and the pair object or a card command does the work. The recorded
 * state follows the life of a pair: 1 after a reset, 2 once a key was generated or imported, 3
 * once a certificate was written. Generation and import also store the algorithm id in the
 * object's info, and later encryption and decryption choose their RSA or SM2 handling by it.
 */
#include "AsymmObjectV5.h"
#include "CardLayer.h"
#include "Padding.h"
#include "StatusWords.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"
#include "softAlgorithm.h"

// Key pairs: generation, import, the private- and public-key operations,
// certificates and attributes.

namespace {

// Algorithm numbers as callers pass them. The object's info holds the id that getAlgoId makes of
// them, so compare it through getAlgoId or getAlgoType, not directly.
constexpr int kRsa1024 = 16;
constexpr int kRsa2048 = 17;
constexpr int kSm2 = 18;

// Accepts 16 to 20, so 19 and 20 pass besides the three numbers named above.
bool isKeyPairAlgorithm(int algorithm) { return algorithm >= kRsa1024 && algorithm <= 20; }

// Modulus length of an RSA key by its algorithm id; 0 for others.
unsigned rsaLength(int algorithmId) {
  if (algorithmId == SecureObject::getAlgoId(kRsa1024)) return 128;
  if (algorithmId == SecureObject::getAlgoId(kRsa2048)) return 256;
  return 0;
}

}  // namespace

// Keeps the failures apart: no object behind the handle is UKEY_BAD_HANDLE, an object of another
// type is UKEY_NOT_SUPPORTED, and one typed as a key pair that isn't an AsymmObjectV5 gives
// notAPair, the code the caller chose. pair is null unless the result is UKEY_OK. The pointer is
// borrowed from the device's objects, so callers must not delete it.
UKeyError UKeyDeviceV5::keyPairAt(Handle handle, int notAPair, AsymmObjectV5*& pair) const {
  pair = nullptr;
  if (!handle.isValid()) return UKEY_BAD_HANDLE;
  SecureObject* object = getSecureObject(handle);
  if (object == nullptr) return UKEY_BAD_HANDLE;
  if (object->getType() != OBJECT_TYPE_KEYPAIR) return UKEY_NOT_SUPPORTED;
  pair = dynamic_cast<AsymmObjectV5*>(object);
  return pair == nullptr ? UKeyError(notAPair) : UKeyError(UKEY_OK);
}

UKeyError UKeyDeviceV5::markState(SecureObject& object, int state) {
  // The stored state is updated first; if that fails, the object in memory keeps its old state
  // too.
  if (soids_.updateSoidState(deviceHandle_, static_cast<unsigned char>(object.getSoId()), state) != UKEY_OK)
    return UKEY_WRITE_FILE_FAILED;
  object.setState(static_cast<unsigned char>(state));
  return UKEY_OK;
}

// Takes no lock and doesn't check the connection: resetObject and deleteContainer do both before
// calling it. State 1 is recorded before the pair is reset, so a failure to record it leaves the
// key itself untouched.
UKeyError UKeyDeviceV5::resetSteps(Handle handle, UKeyPin& pin) {
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(handle, UKEY_FAIL, pair);
  if (rc != UKEY_OK) return rc;
  rc = userPin(pin, false);
  if (rc != UKEY_OK) return rc;
  rc = markState(*pair, 1);
  if (rc != UKEY_OK) return rc;
  pair->reset();
  pair->writeCert(ByteArray(static_cast<unsigned char>(0), 4));
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::resetObject(Handle object, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  return resetSteps(object, pin);
}

UKeyError UKeyDeviceV5::updateSecureObjectAttributes(Handle object, std::map<int, ByteArray>& attributes, UKeyPin pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_FAIL, pair);
  if (rc == UKEY_OK) rc = userPin(pin, false);
  return rc != UKEY_OK ? rc : pair->writeAttr(attributes);
}

// The algorithm is checked before the lock and the PIN, so an unsupported number costs neither a
// prompt nor a try.
UKeyError UKeyDeviceV5::genKeyPair(Handle object, int algorithm, UKeyPin& pin) {
  if (!isKeyPairAlgorithm(algorithm)) return UKEY_NOT_SUPPORTED;
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_FAIL, pair);
  if (rc == UKEY_OK) rc = userPin(pin, true);
  if (rc != UKEY_OK) return rc;
  rc = pair->genKeyPair(algorithm);
  if (rc != UKEY_OK && rc != UKEY_WAIT_BUTTON) return rc;
  rc = markState(*pair, 2);
  if (rc != UKEY_OK) return rc;
  // Changes a copy and sets it back, so the other fields of the info survive. The type must match
  // the new key, because pubKeyEncrypt and prvKeyDecrypt take the block length from it.
  SecureObjectInfo info = pair->getSoInfo();
  info.type = SecureObject::getAlgoId(algorithm);
  pair->setSoInfo(info);
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::signature(Handle object, int algorithm, const ByteArray& data, ByteArray& out, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc == UKEY_OK) rc = userPin(pin, true);
  return rc != UKEY_OK ? rc : pair->signature(data, algorithm, out);
}

UKeyError UKeyDeviceV5::verifySignature(Handle object, const ByteArray& data, int algorithm, const ByteArray& signature,
                                        bool& valid) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  // Verification uses the public key alone, so no PIN is requested.
  const UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  return rc != UKEY_OK ? rc : pair->verifySignature(data, algorithm, signature, valid);
}

UKeyError UKeyDeviceV5::pubKeyEncrypt(Handle object, bool pad, const ByteArray& in, ByteArray& out) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  const UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc != UKEY_OK) return rc;
  const int type = SecureObject::getAlgoType(pair->getSoInfo().type);
  ByteArray block;
  // An RSA block has to be as long as the modulus. For a 2048-bit key a 20-byte message is padded
  // to 256 bytes if pad is set and refused if it isn't. SM2 input has no such length and goes
  // through unchanged, whatever pad says.
  if (type == kRsa1024 || type == kRsa2048) {
    const unsigned length = rsaLength(pair->getSoInfo().type);
    if (pad) {
      if (!Padding::paddingForRsaPubKeyEnc(in, static_cast<int>(length), block)) return UKEY_BAD_DATA;
    } else {
      if (in.length() != length) return UKEY_BAD_DATA;
      block = in;
    }
  } else if (type == kSm2) {
    block = in;
  } else {
    return UKEY_NOT_SUPPORTED;
  }
  return pair->encrypt(block, out);
}

UKeyError UKeyDeviceV5::prvKeyDecrypt(Handle object, bool pad, const ByteArray& in, ByteArray& out, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc != UKEY_OK) return rc;
  const unsigned length = rsaLength(pair->getSoInfo().type);
  // RSA ciphertext must be exactly one modulus long, 128 or 256 bytes. The check comes before the
  // PIN, so input of the wrong length causes no prompt. Length 0 means the key isn't RSA, which
  // skips this check and the removal of padding below.
  if (length != 0 && in.length() != length) return UKEY_BAD_DATA;
  rc = userPin(pin, true);
  if (rc != UKEY_OK) return rc;
  // Works in a local, so out changes only when both the decryption and the removal of padding
  // succeeded.
  ByteArray decrypted;
  rc = pair->decrypt(in, decrypted);
  if (rc != UKEY_OK) return rc;
  if (length != 0 && pad) {
    ByteArray message;
    if (!Padding::removePaddingForRsaPrvKeyDec(decrypted, static_cast<int>(length), message)) return UKEY_BAD_DATA;
    decrypted = message;
  }
  out = decrypted;
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::writeCert(Handle object, const ByteArray& cert, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc == UKEY_OK) rc = userPin(pin, true);
  if (rc == UKEY_OK) rc = pair->writeCert(cert);
  // State 3 is recorded last: a failed PIN or write leaves the old state. If only the recording
  // fails, the error is returned although the certificate was already written.
  return rc != UKEY_OK ? rc : markState(*pair, 3);
}

UKeyError UKeyDeviceV5::eccGetZ(Handle& object, const ByteArray& id, ByteArray& z) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  const UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc != UKEY_OK) return rc;
  // Z is the SM2 digest that binds the signer's id to the curve and the public key, so a pair of
  // another type is refused.
  if (SecureObject::getAlgoType(pair->getSoInfo().type) != kSm2) return UKEY_BAD_ARGUMENT;
  return pair->getZ(id, z);
}

UKeyError UKeyDeviceV5::genPKCS10(Handle& object, unsigned char algorithm, ByteArray& out, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc == UKEY_OK) rc = userPin(pin, false);
  if (rc != UKEY_OK) return rc;
  // The command takes the stored form of the algorithm, so the caller's number is converted first.
  const auto algorithmId = static_cast<unsigned char>(SecureObject::getAlgoId(algorithm));
  const int sw = c_genPkcs10(deviceHandle_, static_cast<unsigned char>(pair->getSoId()), algorithmId, out);
  return sw == kSwOk ? UKeyError(UKEY_OK) : UKeyError(UKEY_PKCS10_FAILED, sw);
}

UKeyError UKeyDeviceV5::importKeyPair(Handle keyPair, Handle symmetricKey, const ByteArray& publicBlob,
                                      const ByteArray& keyBlob, UKeyPin& pin) {
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  // Both handles are checked before the PIN is requested: the first must name a key pair, the
  // second a symmetric key, whose id is passed to the pair along with the two blobs.
  if (!keyPair.isValid() || !symmetricKey.isValid()) return UKEY_BAD_HANDLE;
  SecureObject* pairObject = getSecureObject(keyPair);
  if (pairObject == nullptr) return UKEY_BAD_HANDLE;
  if (pairObject->getType() != OBJECT_TYPE_KEYPAIR) return UKEY_NOT_SUPPORTED;
  SecureObject* keyObject = getSecureObject(symmetricKey);
  if (keyObject == nullptr) return UKEY_BAD_HANDLE;
  if (keyObject->getType() != OBJECT_TYPE_SYMMETRIC) return UKEY_NOT_SUPPORTED;
  auto* pair = dynamic_cast<AsymmObjectV5*>(pairObject);
  if (pair == nullptr) return UKEY_FAIL;
  UKeyError rc = userPin(pin, true);
  if (rc != UKEY_OK) return rc;
  int algorithm;
  // The length of the public blob alone decides the algorithm. 260 and 132 bytes are a 2048-bit
  // and a 1024-bit modulus plus 4 bytes each; 128 bytes means SM2, not a bare RSA-1024 modulus.
  // Any other length fails before anything is imported.
  switch (publicBlob.length()) {
    case 260:
      algorithm = kRsa2048;
      break;
    case 132:
      algorithm = kRsa1024;
      break;
    case 128:
      algorithm = kSm2;
      break;
    default:
      return UKEY_FAIL;
  }
  rc = pair->importKeyPair(keyObject->getSoId(), publicBlob, keyBlob);
  if (rc != UKEY_OK) return rc;
  rc = markState(*pair, 2);
  if (rc != UKEY_OK) return rc;
  SecureObjectInfo info = pair->getSoInfo();
  info.type = SecureObject::getAlgoId(algorithm);
  pair->setSoInfo(info);
  return UKEY_OK;
}

UKeyError UKeyDeviceV5::importSM2ExKeyPair(Handle first, Handle second, ByteArray envelope, ByteArray&) {
  SecureObject* target = getSecureObject(second);
  if (target == nullptr) return UKEY_BAD_HANDLE;
  // Two length bytes carry at most 65,535: a longer envelope would wrap and
  // the key would take its tail for another command.
  if (envelope.length() > 0xFFFF) return UKEY_BAD_DATA;
  LockGuard lock;
  ByteArray apdu;
  // Command header 00 D2, with the low bytes of the two handle ids as its parameters P1 and P2.
  for (unsigned char b :
       {static_cast<unsigned char>(0x00), static_cast<unsigned char>(0xD2),
        static_cast<unsigned char>(first.getId() & 0xFF), static_cast<unsigned char>(second.getId() & 0xFF)})
    apdu.append(b);
  // Up to 255 bytes the length takes one byte, above that a 0x00 marker and two bytes, high byte
  // first. 200 bytes are announced as C8, 300 bytes as 00 01 2C.
  if (envelope.length() < 256) {
    apdu.append(static_cast<unsigned char>(envelope.length()));
  } else {
    apdu.append(static_cast<unsigned char>(0x00));
    apdu.append(static_cast<unsigned char>(envelope.length() >> 8));
    apdu.append(static_cast<unsigned char>(envelope.length() & 0xFF));
  }
  apdu += envelope;
  ByteArray answer;
  const int sw = c_sendCommandDirect(deviceHandle_, apdu, answer);
  if (sw != kSwOk) return UKeyError(UKEY_NOT_SUPPORTED, sw);
  const UKeyError rc = markState(*target, 2);
  if (rc != UKEY_OK) return rc;
  SecureObjectInfo info = target->getSoInfo();
  info.type = SecureObject::getAlgoId(kSm2);
  target->setSoInfo(info);
  return UKEY_OK;
}

// Builds the request for the PIN pop-ups: 16 random bytes, then the modulus of the PIN key pair in
// reversed byte order. The random part must come first, because askUserPin and askChangedPins cut
// their challenge from the first 16 bytes. They also insist on 144 bytes in total. After a failure
// key is empty, never half filled.
UKeyError UKeyDeviceV5::getProtectKey(ByteArrayBuffer& key) {
  key.clear();
  ByteArrayBuffer challenge(16);
  if (GenRandomByLength(16, challenge) != 0 || challenge.length() != 16) return UKEY_FAIL;
  ByteArray modulus(deviceHandle_.pinKeyPair.modulus, sizeof deviceHandle_.pinKeyPair.modulus);
  modulus.reverse();
  if (!key.append(challenge.data(), challenge.length()) || !key.append(modulus)) {
    key.clear();
    return UKEY_FAIL;
  }
  return UKEY_OK;
}
