// A container's key pairs: generation on the key, import of an SM2 exchange
// pair sealed to the signing key, and the public-key blobs.

#include <cstring>
#include <map>

#include "ObjectAttributes.h"
#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

constexpr int kKeyPairObject = 3;
constexpr int kGenRsa1024 = 16;
constexpr int kGenRsa2048 = 17;
constexpr int kGenSm2 = 19;
constexpr int kPublicKeyAttribute = 0x120;  // RSA: modulus, least significant byte first; SM2: X || Y
constexpr ULONG kRsaAlgorithm = 0x00010000;
constexpr unsigned kSm2Coordinate = 32;
constexpr ULONG kRsaBlobSize = sizeof(RSAPUBLICKEYBLOB);
constexpr ULONG kEccBlobSize = sizeof(ECCPUBLICKEYBLOB);
constexpr int kNoSuchContainer = 0x8009;

// Encrypted with the new exchange key and decrypted again before the pair is
// entered in the container.
const unsigned char kPairTestBlock[16] = {0x4D, 0x61, 0x72, 0x6F, 0x76, 0x69, 0x61, 0x20,
                                          0x70, 0x61, 0x69, 0x72, 0x20, 0x74, 0x65, 0x73};

// The map goes in with one empty entry under the public-key attribute, and the answer is taken
// from that same entry. *value is written only on UKEY_OK, and its length is not checked here, so
// each caller checks it before copying.
UKeyError readPublicKey(const Handle& device, const Handle& key, UKeyPin& pin, ByteArray* value) {
  std::map<int, ByteArrayBuffer> attributes;
  attributes[kPublicKeyAttribute];
  const UKeyError result = Wrap_T_ReadObjAttribute(device, key, attributes, pin);
  if (result == UKEY_OK) *value = attributes[kPublicKeyAttribute].toByteArray();
  return result;
}

// Builds the whole record: first is the signing key, second the exchange key. A caller that
// changes one pair passes the container's present handle for the other, so that the update does
// not drop it from the record.
ContainerInfo entryOf(const ByteArray& name, const Handle& first, const Handle& second, int type) {
  ContainerInfo info;
  info.name.append(name);
  info.firstKey = first;
  info.secondKey = second;
  info.containerType = type;
  return info;
}

// Each 32-byte coordinate goes to offset 32 of its field, so the zeros from the memset stand in
// front of it as leading bytes. Both halves are copied unconditionally: xy must hold 64 bytes.
void fillSm2Blob(const ByteArray& xy, ECCPUBLICKEYBLOB* blob) {
  std::memset(blob, 0, sizeof *blob);
  blob->BitLen = 256;
  std::memcpy(blob->XCoordinate + 32, xy.data(), kSm2Coordinate);
  std::memcpy(blob->YCoordinate + 32, xy.data() + kSm2Coordinate, kSm2Coordinate);
}

// The exponent is not read from the key but fixed at 00 01 00 01, which is 65537 with the most
// significant byte first.
void setRsaExponent(RSAPUBLICKEYBLOB* blob) {
  static const unsigned char kExponent[4] = {0x00, 0x01, 0x00, 0x01};
  std::memcpy(blob->PublicExponent, kExponent, sizeof kExponent);
}

}  // namespace

// Makes a new signing pair in an idle key object, reads its modulus, names it in the container
// record and only then changes the members and the blob. From generation on, a failure resets the
// new object, so no unnamed pair stays behind. An SM2 container (type 2) is refused, since a
// container holds one kind.
ULONG CContainerObj::genRSAKeyPair(ULONG bits, RSAPUBLICKEYBLOB* blob, UKeyPin& pin) {
  if (containerType == 2) return SAR_FAIL;
  Handle newKey;
  if (T_GetIdleObject(device, kKeyPairObject, newKey, pin) != UKEY_OK) return SAR_OBJERR;
  auto fail = [&]() -> ULONG {
    T_ResetObject(device, newKey, pin);
    return SAR_GENRSAKEYERR;
  };
  // Only 1024 picks the smaller kind; every other value of bits generates a 2048-bit pair.
  if (T_GenKeyPair(device, newKey, bits == 1024 ? kGenRsa1024 : kGenRsa2048, pin) != UKEY_OK) return fail();
  // The public key is read before the container names the pair, so that a
  // failure leaves the container as it was.
  ByteArray modulus;
  // The upper bound also protects the copy below, where the length is subtracted from
  // MAX_RSA_MODULUS_LEN to get the offset.
  if (readPublicKey(device, newKey, pin, &modulus) != UKEY_OK || modulus.isEmpty() ||
      modulus.length() > MAX_RSA_MODULUS_LEN)
    return fail();
  // The record on the key is written before the members change, so a failed update leaves this
  // object agreeing with the key. The exchange key is passed through as it was.
  if (T_UpdateContainerInfo(device, entryOf(m_ctnName, newKey, exchangeKey, 1)) != UKEY_OK) return fail();
  containerType = 1;
  signKey = newKey;

  // Generation answers the modulus right-aligned in its field.
  modulus.reverse();
  std::memset(blob, 0, sizeof *blob);
  blob->AlgID = kRsaAlgorithm;
  blob->BitLen = modulus.length() * 8;
  // With a 256-byte field, a 128-byte modulus starts at offset 128 and BitLen is 1024; a 256-byte
  // one starts at 0.
  std::memcpy(blob->Modulus + MAX_RSA_MODULUS_LEN - modulus.length(), modulus.data(), modulus.length());
  setRsaExponent(blob);
  bKeyGenerated = true;
  return SAR_OK;
}

// Runs the same order of steps as genRSAKeyPair, with the kinds swapped: an RSA container (type 1)
// is refused and an untyped one becomes type 2.
ULONG CContainerObj::genECCKeyPair(ECCPUBLICKEYBLOB* blob, UKeyPin& pin) {
  if (containerType == 1) return SAR_FAIL;
  Handle newKey;
  if (T_GetIdleObject(device, kKeyPairObject, newKey, pin) != UKEY_OK) return SAR_OBJERR;
  auto fail = [&]() -> ULONG {
    T_ResetObject(device, newKey, pin);
    return SAR_GENRSAKEYERR;
  };
  if (T_GenKeyPair(device, newKey, kGenSm2, pin) != UKEY_OK) return fail();
  // A pair whose public key cannot be read is no success: the caller would
  // get an all-zero key.
  ByteArray xy;
  // Exactly 64 bytes are required because fillSm2Blob splits the value at byte 32 without looking
  // at its length.
  if (readPublicKey(device, newKey, pin, &xy) != UKEY_OK || xy.length() != 2 * kSm2Coordinate) return fail();
  if (T_UpdateContainerInfo(device, entryOf(m_ctnName, newKey, exchangeKey, 2)) != UKEY_OK) return fail();
  containerType = 2;
  signKey = newKey;
  fillSm2Blob(xy, blob);
  bKeyGenerated = true;
  return SAR_OK;
}

ULONG CContainerObj::importRSAKeyPair() const { return containerType == 2 ? SAR_FAIL : SAR_NOTSUPPORTYETERR; }

// The imported pair becomes the exchange key; the signing key stays and must exist beforehand. The
// pair is imported into an idle object, tried out there, and named in the container last, so each
// failure after the object is taken can simply reset it.
ULONG CContainerObj::importECCKeyPair(const ENVELOPEDKEYBLOB* blob, UKeyPin& pin) {
  if (containerType == 1) return SAR_FAIL;
  // The key opens the envelope with the container's signing key.
  if (!signKey.isValid()) return SAR_FAIL;
  const ECCCIPHERBLOB& cipher = blob->ECCCipherBlob;
  // The envelope is X (32) || Y (32) || HASH || ciphertext. The first 32 bytes of each coordinate
  // field are padding and are skipped.
  ByteArray envelope(cipher.XCoordinate + 32, kSm2Coordinate);
  envelope.append(cipher.YCoordinate + 32, kSm2Coordinate);
  envelope.append(cipher.HASH, sizeof cipher.HASH);
  envelope.append(cipher.Cipher, cipher.CipherLen);

  Handle newKey;
  const UKeyError idle = T_GetIdleObject(device, kKeyPairObject, newKey, pin);
  if (idle != UKEY_OK) return static_cast<ULONG>(idle.code());
  auto reset = [&](ULONG result) -> ULONG {
    T_ResetObject(device, newKey, pin);
    return result;
  };
  if (T_ImportSM2ExKeyPair(device, signKey, newKey, envelope, pin) != UKEY_OK) return reset(SAR_FAIL);

  const ByteArray block(kPairTestBlock, sizeof kPairTestBlock);
  // The 16-byte block grows by 96 bytes when sealed, to 112, so 256 leaves room.
  ByteArrayBuffer sealed(256), opened(256);
  // The order matters: the decryption takes what the encryption produced. Only an opened block
  // equal to the first one shows that the public and private halves belong together.
  if (T_PublicKeyEncrypt(device, newKey, false, block, sealed) != UKEY_OK ||
      T_PrivateKeyDecrypt(device, newKey, false, pin, sealed.toByteArray(), opened) != UKEY_OK ||
      opened.toByteArray() != block)
    return reset(SAR_FAIL);

  ContainerInfo entry;
  // A container that exists only in memory has no record on the key yet. That one error leads to
  // its creation; any other stops the import.
  const UKeyError connected = T_ConnectContainer(device, m_ctnName, entry);
  if (connected == kNoSuchContainer) {
    if (T_CreateContainer(device, m_ctnName, entry) != UKEY_OK) return reset(SAR_FAIL);
  } else if (connected != UKEY_OK) {
    return reset(SAR_FAIL);
  }
  if (T_UpdateContainerInfo(device, entryOf(m_ctnName, signKey, newKey, 2)) != UKEY_OK)
    return reset(SAR_GENRSAKEYERR);
  containerType = 2;
  exchangeKey = newKey;
  return SAR_OK;
}

// With a null out only the size is answered and the key is not read. Otherwise the blob's kind
// follows the container's type, not the caller's choice.
ULONG CContainerObj::exportPublicKey(bool sign, BYTE* out, ULONG* length, UKeyPin& pin) const {
  if (containerType == 0) return SAR_KEYNOTFOUNTERR;
  const bool rsa = containerType == 1;
  Handle key = sign ? signKey : exchangeKey;
  // An RSA container without a signing key answers its exchange key even when sign is true. An SM2
  // container has no such fallback.
  if (!key.isValid() && rsa) key = exchangeKey;
  if (!key.isValid()) return SAR_KEYNOTFOUNTERR;
  const ULONG needed = rsa ? kRsaBlobSize : kEccBlobSize;
  if (out == nullptr) {
    *length = needed;
    return SAR_OK;
  }
  // *length stays as given here; the size needed is told only by the call with a null out.
  if (*length < needed) return SAR_BUFFER_TOO_SMALL;

  ByteArray value;
  const UKeyError read = readPublicKey(device, key, pin, &value);
  if (read != UKEY_OK) return static_cast<ULONG>(read.code());
  if (rsa) {
    // Export answers the modulus left-aligned in its field.
    if (value.length() != 128 && value.length() != 256) return SAR_FAIL;
    // The blob is built in a local and copied out bytewise, so out needs no particular alignment.
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof blob);
    blob.AlgID = kRsaAlgorithm;
    blob.BitLen = value.length() * 8;
    value.reverse();
    // A 128-byte modulus fills bytes 0 to 127 and leaves zeros after it, whereas genRSAKeyPair
    // puts the zeros in front. Code that takes blobs from both must allow for the two layouts.
    std::memcpy(blob.Modulus, value.data(), value.length());
    setRsaExponent(&blob);
    std::memcpy(out, &blob, sizeof blob);
  } else {
    if (value.length() != 2 * kSm2Coordinate) return SAR_FAIL;
    ECCPUBLICKEYBLOB blob;
    fillSm2Blob(value, &blob);
    std::memcpy(out, &blob, sizeof blob);
  }
  *length = needed;
  return SAR_OK;
}
