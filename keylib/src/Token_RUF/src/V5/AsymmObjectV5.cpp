/*
 * Runs the operations of one key-pair slot by sending card commands and turning their status words
 * into UKeyError results. Files are reached in two steps, a select and then a read or update at an
 * offset, so no other select may come between the two. Attribute values come from the certificate
 * file, the key itself, the attribute file or the slot's algorithm code. Encryption, decryption,
 * signing and verification refuse an idle slot before any command goes out, while readPublicKey()
 * and reset() answer success there without contacting the key.
 */
#include "AsymmObjectV5.h"

#include <vector>

#include "AttrManager.h"
#include "CardLayer.h"
#include "StatusWords.h"
#include "UKeyDevice.h"

namespace {

constexpr int kRsa1024 = 16;
constexpr int kRsa2048 = 17;
constexpr int kSm2 = 18;
constexpr int kSm2Last = 20;

// Key generation and slot reset share the key's refusals.
UKeyError keyChangeResult(int sw, int fallback) {
  // Both callers map the same status words but pass their own fallback, so another failure still
  // tells generation from deletion.
  return mapStatus(sw,
                   {{0x6987, UKEY_SW_6987},
                    {0x6A86, UKEY_SW_6A86},
                    {0x6A87, UKEY_SW_6A87},
                    {kSwWaitButton, UKEY_WAIT_BUTTON},
                    {kSwOk, UKEY_OK}},
                   fallback);
}

UKeyError okOr(int sw, int failure) { return UKeyError(sw == kSwOk ? UKEY_OK : failure, sw); }

// Clears the buffer before the size check, so a value that does not fit leaves it empty rather
// than holding old bytes.
bool deliver(const ByteArray& value, ByteArrayBuffer& buffer) {
  buffer.clear();
  if (value.length() > buffer.capacity()) return false;
  buffer.append(value);
  return true;
}

}  // namespace

// Adds the bytes of tag and length field to the encoded content length. For 30 82 03 10 the
// content is 0x0310 = 784 bytes and the header 4, giving 788. A short-form length such as 30 20
// gives 0, which readCert() reports as UKEY_NO_CERT.
int AsymmObjectV5::getCertLen(const ByteArray& header) {
  if (header.length() <= 4 || header[0] != 0x30) return 0;
  switch (header[1]) {
    case 0x81:
      return header[2] + 3;
    case 0x82:
      return (header[2] << 8 | header[3]) + 4;
    case 0x83:
      return (header[2] << 16 | header[3] << 8 | header[4]) + 5;
    default:
      return 0;
  }
}

// Sorts the requested ids by source first, so an unknown id is refused before any command is sent.
// After a later failure, buffers already filled keep their values.
UKeyError AsymmObjectV5::readAttr(std::map<int, ByteArrayBuffer>& attributes) {
  bool wantCert = false, wantPublicKey = false;
  std::vector<AttrItem> fromFile;
  for (const auto& entry : attributes) {
    if (entry.first == kAttrCertificate) {
      wantCert = true;
    } else if (entry.first == kAttrPublicKey) {
      wantPublicKey = true;
    } else {
      AttrItem item;
      if (!Singleton<AttrManager>::getInstance().findAttrItem(entry.first, item)) return UKEY_BAD_DATA;
      fromFile.push_back(item);
    }
  }
  if (wantCert) {
    ByteArray cert;
    const UKeyError rc = readCert(cert);
    if (rc != UKEY_OK) return rc;
    if (!deliver(cert, attributes[kAttrCertificate])) return UKEY_BUFFER_TOO_SMALL;
  }
  if (wantPublicKey) {
    ByteArray publicKey;
    const UKeyError rc = readPublicKey(publicKey);
    // An idle slot also answers UKEY_OK with nothing read, so the public key is then delivered as
    // an empty value. Dropping the exponent leaves 132 - 4 = 128 bytes for RSA-1024 and 260 - 4 =
    // 256 for RSA-2048.
    if (rc != UKEY_OK) return rc;
    // An RSA answer ends with the 4-byte exponent.
    if (publicKey.length() == 132 || publicKey.length() == 260) publicKey = publicKey.left(publicKey.length() - 4);
    if (!deliver(publicKey, attributes[kAttrPublicKey])) return UKEY_BUFFER_TOO_SMALL;
  }
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  // Selected only now because readCert() selects the certificate file; done earlier, the offsets
  // below would be read from that file.
  const int selected = c_selectFile(handle, attributeFile());
  if (selected != kSwOk) return UKeyError(UKEY_SELECT_FILE_FAILED, selected);
  for (const AttrItem& item : fromFile) {
    ByteArray value;
    // The key size is computed from the algorithm code, as two bytes with the high one first: 04
    // 00 is 1024, 08 00 is 2048 and 01 00 is 256 bits. Its id must still be known to AttrManager
    // to get this far.
    if (item.id == kAttrKeySize) {
      const int type = algorithmType();
      const unsigned char high = type == kRsa1024 ? 0x04 : type == kRsa2048 ? 0x08 : type == kSm2 ? 0x01 : 0;
      if (high == 0) return UKEY_BAD_DATA;
      value.append(high);
      value.append(static_cast<unsigned char>(0));
    } else {
      const int sw = c_readBinFile(handle, item.offset, item.length, value);
      if (sw != kSwOk) return UKeyError(UKEY_ATTRIBUTE_FAILED, sw);
    }
    if (!deliver(value, attributes[item.id])) return UKEY_BUFFER_TOO_SMALL;
  }
  return UKEY_OK;
}

// Checks all ids and lengths before the first write, so a bad entry changes nothing on the key. A
// write that fails midway leaves the earlier attributes updated.
UKeyError AsymmObjectV5::writeAttr(std::map<int, ByteArray>& attributes) {
  std::vector<AttrItem> items;
  for (const auto& entry : attributes) {
    AttrItem item;
    if (!Singleton<AttrManager>::getInstance().findAttrItem(entry.first, item)) return UKEY_BAD_DATA;
    // A shorter value is accepted and only its own bytes are written; the rest of the field keeps
    // what it held.
    if (entry.second.length() > static_cast<unsigned>(item.length)) return UKEY_BAD_DATA;
    items.push_back(item);
  }
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const int selected = c_selectFile(handle, attributeFile());
  if (selected != kSwOk) return UKeyError(UKEY_SELECT_FILE_FAILED, selected);
  for (const AttrItem& item : items) {
    const ByteArray& value = attributes[item.id];
    const int sw = c_updateBinFile(handle, item.offset, static_cast<int>(value.length()), value);
    if (sw != kSwOk) return UKeyError(UKEY_ATTRIBUTE_FAILED, sw);
  }
  return UKEY_OK;
}

UKeyError AsymmObjectV5::readCert(ByteArray& cert) {
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const int selected = c_selectFile(handle, certificateFile());
  if (selected != kSwOk) return UKeyError(UKEY_SELECT_FILE_FAILED, selected);
  ByteArray header;
  // Five bytes cover the longest header getCertLen() understands; they give the length for the
  // second read, which starts again at offset 0 to include the header.
  int sw = c_readBinFile(handle, 0, 5, header);
  if (sw != kSwOk) return UKeyError(UKEY_READ_FILE_FAILED, sw);
  const int length = getCertLen(header);
  if (length == 0) return UKEY_NO_CERT;
  sw = c_readBinFile(handle, 0, length, cert);
  if (sw != kSwOk) return UKeyError(UKEY_READ_FILE_FAILED, sw);
  return UKEY_OK;
}

UKeyError AsymmObjectV5::writeCert(const ByteArray& cert) {
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const int selected = c_selectFile(handle, certificateFile());
  if (selected != kSwOk) return UKeyError(UKEY_SELECT_FILE_FAILED, selected);
  return okOr(c_updateBinFile(handle, 0, static_cast<int>(cert.length()), cert), UKEY_WRITE_CERT_FAILED);
}

UKeyError AsymmObjectV5::genKeyPair(int type) {
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const auto algorithm = static_cast<unsigned char>(getAlgoId(type));
  int sw;
  if (type == kRsa1024 || type == kRsa2048) {
    sw = c_generateKeyPair(handle, slot(), algorithm);
  } else if (type >= kSm2 && type <= kSm2Last) {
    // The last argument is true for types 18 and 19 and false for 20.
    sw = c_generateSm2KeyPair(handle, slot(), algorithm, type == 18 || type == 19);
  } else {
    return UKEY_NOT_SUPPORTED;
  }
  return keyChangeResult(sw, UKEY_GEN_KEYPAIR_FAILED);
}

UKeyError AsymmObjectV5::importKeyPair(int type, const ByteArray& first, const ByteArray& second) {
  return okOr(c_importKeyPair(getDevice()->getDeviceHandle(), getSoId(), type, first, second), UKEY_FAIL);
}

UKeyError AsymmObjectV5::readPublicKey(ByteArray& out) {
  // Success with out untouched: callers must check for an empty key rather than rely on the code.
  if (idle()) return UKEY_OK;
  return okOr(c_readPlainPubKey(getDevice()->getDeviceHandle(), slot(), out), UKEY_READ_PUBKEY_FAILED);
}

UKeyError AsymmObjectV5::reset() {
  if (idle()) return UKEY_OK;
  return keyChangeResult(c_deleteCertAndKeyPair(getDevice()->getDeviceHandle(), slot()), UKEY_DELETE_FAILED);
}

bool AsymmObjectV5::usableRsaInput(const ByteArray& in) const {
  const int type = algorithmType();
  // One modulus is 1024 / 8 = 128 or 2048 / 8 = 256 bytes. Other key types have no length rule
  // here, so SM2 input passes at any length.
  if (type == kRsa1024) return in.length() == 128;
  if (type == kRsa2048) return in.length() == 256;
  return true;
}

UKeyError AsymmObjectV5::encrypt(const ByteArray& in, ByteArray& out) {
  if (idle() || !usableRsaInput(in)) return UKEY_BAD_DATA;
  return okOr(c_asymm_encrypt(getDevice()->getDeviceHandle(), slot(), in, out), UKEY_PUBLIC_OP_FAILED);
}

UKeyError AsymmObjectV5::decrypt(const ByteArray& in, ByteArray& out) {
  if (idle() || !usableRsaInput(in)) return UKEY_BAD_DATA;
  return okOr(c_asymm_decrypt(getDevice()->getDeviceHandle(), slot(), in, out), UKEY_PRIVATE_OP_FAILED);
}

UKeyError AsymmObjectV5::signature(const ByteArray& data, int hashType, ByteArray& out) {
  if (idle()) return UKEY_BAD_DATA;
  const auto algorithm = static_cast<unsigned char>(getAlgoId(hashType));
  return okOr(c_sign(getDevice()->getDeviceHandle(), slot(), algorithm, data, out), UKEY_PRIVATE_OP_FAILED);
}

// Callers must look at valid as well as the code: for RSA, a digest that does not match still
// answers UKEY_OK with valid false, because the card command itself succeeded. For SM2 the key
// does the comparison, so any status word but success gives UKEY_PUBLIC_OP_FAILED.
UKeyError AsymmObjectV5::verifySignature(const ByteArray& digest, int, const ByteArray& signature, bool& valid) {
  valid = false;
  if (idle()) return UKEY_BAD_DATA;
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const int type = algorithmType();
  ByteArray answer;
  if (type == kRsa1024 || type == kRsa2048) {
    const int sw = c_verifySignature(handle, slot(), signature, answer);
    if (sw != kSwOk) return UKeyError(UKEY_PUBLIC_OP_FAILED, sw);
    // The comparison expects the digest at the end of the block, which holds only after the
    // answer's byte order is turned round.
    answer.reverse();
    valid = !digest.isEmpty() && answer.endsWith(digest);
    return UKeyError(UKEY_OK, sw);
  }
  if (type == kSm2) {
    const int sw = c_ecc_verifySignature(handle, slot(), digest, signature, answer);
    valid = sw == kSwOk;
    return okOr(sw, UKEY_PUBLIC_OP_FAILED);
  }
  return UKEY_BAD_ARGUMENT;
}

UKeyError AsymmObjectV5::lcdSignature(int hashType, const ByteArray& data, ByteArray& out, int unused) {
  if (idle()) return UKEY_BAD_DATA;
  const DeviceHandle& handle = getDevice()->getDeviceHandle();
  const auto algorithm = static_cast<unsigned char>(getAlgoId(hashType));
  const int sw = c_lcdSign(handle, slot(), algorithm, data, out, unused);
  // A success word without signature bytes means the user has not confirmed yet, so it is reported
  // as waiting.
  if (sw == kSwOk) return UKeyError(out.isEmpty() ? UKEY_WAIT_BUTTON : UKEY_OK, sw);
  // One status word covers two cases, so the key is asked whether its PIN is still the default. If
  // so the code is UKEY_SW_6A86, although the status word kept is 0x6985; if not, or if that query
  // fails, it is UKEY_CONFIRM_REFUSED.
  if (sw == 0x6985) {
    bool isDefault = false;
    const bool defaultPin = c_isDefaultPin(handle, isDefault) == kSwOk && isDefault;
    return UKeyError(defaultPin ? UKEY_SW_6A86 : UKEY_CONFIRM_REFUSED, sw);
  }
  return mapStatus(sw, {{kSwWaitButton, UKEY_WAIT_BUTTON}, {0x6A88, UKEY_SW_6A88}}, UKEY_CONFIRM_SIGN_FAILED);
}

UKeyError AsymmObjectV5::getZ(const ByteArray& id, ByteArray& out) {
  return okOr(c_ecc_getZ(getDevice()->getDeviceHandle(), slot(), id, out), UKEY_FAIL);
}
