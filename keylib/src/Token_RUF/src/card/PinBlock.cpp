/*
 * Wraps PINs and keys for the key and unwraps PINs that arrive encrypted. On the way out,
 * plainPinOf yields the plain PIN, buildPayload puts it behind the key's challenge, and
 * paddingAndEncrypt reverses, pads and RSA-encrypts the result into one 128-byte block.
 * getPlainPIN goes the other way with the private key held in the handle and accepts a block only
 * if it contains the expected challenge. Stack buffers that held plain text are wiped on success
 * and failure alike.
 */
#include "PinBlock.h"

#include <cstring>

#include "RsaCalc.h"
#include "SecureWipe.h"
#include "ZQPadding.h"
#include "softAlgorithm.h"

namespace {

const unsigned kBlock = 128;
// Leaves at least three bytes of the block for the padding.
const unsigned kMaxPayload = kBlock - 3;

bool allZero(const ByteArray& b) {
  for (unsigned i = 0; i < b.length(); ++i)
    if (b.data()[i] != 0) return false;
  return true;
}

ByteArray buildPayload(const ByteArray& first, const ByteArray& second, const ByteArray& challenge, int mode,
                       bool pinHeader, const ByteArray& header) {
  static const unsigned char kPinHeader[11] = {0x01, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x06};
  // Every layout starts with the challenge, followed by one length byte in front of each secret.
  // Each successful path adds at least a length byte, so an empty array can serve as the failure
  // signal.
  ByteArray payload(challenge);
  switch (mode) {
    case kPinBlockVerify:
    case kPinBlockInit:
      payload.append(static_cast<unsigned char>(first.length()));
      payload.append(first);
      break;
    case kPinBlockChange:
      payload.append(static_cast<unsigned char>(first.length()));
      payload.append(first);
      payload.append(static_cast<unsigned char>(second.length()));
      payload.append(second);
      break;
    case kPinBlockReload:
      if (pinHeader) {
        // The fixed PIN header and the key header assembled below are both 11 bytes, so the
        // secret's length byte sits at the same place in either case.
        payload.append(kPinHeader, sizeof kPinHeader);
      } else {
        // Guards the two indexed reads below.
        if (header.length() < 2) return ByteArray();
        static const unsigned char kKeyMiddle[3] = {0x02, 0x00, 0x00};
        static const unsigned char kKeyTail[6] = {0x01, 0x00, 0x00, 0x00, 0x0A, 0x0A};
        payload.append(header.data()[0]);
        payload.append(kKeyMiddle, sizeof kKeyMiddle);
        payload.append(header.data()[1]);
        payload.append(kKeyTail, sizeof kKeyTail);
      }
      payload.append(static_cast<unsigned char>(second.length()));
      payload.append(second);
      break;
    default:
      return ByteArray();
  }
  return payload;
}

}  // namespace

int paddingAndEncrypt(const DeviceHandle& handle, const ByteArray& first, const ByteArray& second,
                      const ByteArray& challenge, ByteArray& out, int mode, bool pinHeader, const ByteArray& header) {
  // Relies on kPinBlockReload being the lowest mode value and kPinBlockInit the highest; a new
  // mode outside that range would be refused here.
  if (mode < kPinBlockReload || mode > kPinBlockInit) return -1;
  // Each length is stored in a single byte, so a longer value would be cut off by the casts in
  // buildPayload.
  if (first.length() > 255 || second.length() > 255) return -1;
  const ByteArray modulus = handle.pinProtectKey.toByteArray();
  if (modulus.length() != kBlock || allZero(modulus)) return -1;
  ByteArray payload = buildPayload(first, second, challenge, mode, pinHeader, header);
  // With a 16-byte challenge, a PIN change leaves 125 - 16 - 2 = 107 bytes for both PINs together.
  if (payload.isEmpty() || payload.length() > kMaxPayload) return -1;

  unsigned char block[kBlock];
  std::memset(block, 0, sizeof block);
  // The payload goes in back to front, and getPlainPIN undoes the same reversal. For a 6-byte PIN
  // in verify mode, 16 + 1 + 6 = 23 bytes fill block[0] to block[22] and 105 remain for padding.
  payload.reverse();
  std::memcpy(block, payload.data(), payload.length());
  ZQ_AddPadding(block, static_cast<short>(payload.length()), kBlock, ZQ_PAD_PIN_BLOCK, nullptr, 0);
  payload.clear();

  int rc = -1;
  ByteArray encrypted;
  // Verify and init call the raw RSA routine with an explicit exponent; change and reload use the
  // routine that takes only the modulus. Both work on the same padded block.
  if (mode == kPinBlockVerify || mode == kPinBlockInit) {
    unsigned char exponent[4] = {0x01, 0x00, 0x01, 0x00};  // 65537, least significant byte first
    ByteArray mod(modulus);
    // The key reference only points at mod and exponent, so both must stay alive until the
    // calculation returns.
    RSAPublicKeyRef key{kBlock * 8, mod.data(), exponent};
    unsigned char result[kBlock];
    unsigned resultLength = sizeof result;
    if (RSA_PublicKeyCalc(&key, block, kBlock, result, &resultLength) == 0 && resultLength == kBlock) {
      encrypted = ByteArray(result, kBlock);
      rc = 0;
    }
  } else if (RSAPublicKeyEncrypt(modulus, ByteArray(block, kBlock), encrypted) == 0) {
    rc = 0;
  }
  secureWipe(block, sizeof block);
  // The caller's block is replaced only on success.
  if (rc == 0) out = encrypted;
  return rc;
}

int getPlainPIN(DeviceHandle handle, const UKeyPin& pin, ByteArray& plain) {
  if (!pin.isProtected() || pin.pinBuffer().length() != kBlock) return -1;
  const ByteArray challenge = pin.keyBuffer().toByteArray();
  // The comparison below reads exactly 16 challenge bytes, so any other length is refused first.
  if (challenge.length() != 16) return -1;

  unsigned char block[kBlock];
  unsigned length = sizeof block;
  ByteArray input = pin.pinBuffer().toByteArray();
  RSAPrivateKeyRef key = handle.pinKeyPair.privateKeyRef();
  int rc = -1;
  if (RSA_PrivateKeyCalcForPin(&key, input.data(), kBlock, block, &length) == 0 && length == kBlock) {
    short payloadLength = 0;
    // Fewer than 16 bytes could not hold the challenge compared below.
    if (ZQ_DelPadding(block, kBlock, &payloadLength, ZQ_PAD_PIN_BLOCK) == 0 && payloadLength >= 16) {
      ZQ_ByteRev(block, payloadLength);
      // 17 is the 16-byte challenge plus the length byte. A 23-byte payload gives a PIN length of
      // 6, and block[16] must then also be 6; a 16-byte payload gives -1 and is rejected by the
      // range test.
      const int pinLength = payloadLength - 17;
      if (std::memcmp(block, challenge.data(), 16) == 0 && pinLength >= 6 && pinLength <= 16 &&
          block[16] == pinLength) {
        plain = ByteArray(block + 17, static_cast<unsigned>(pinLength));
        rc = 0;
      }
    }
  }
  secureWipe(block, sizeof block);
  input.clear();
  return rc;
}

// Brings the PIN forms down to plain bytes. The 6 to 16 length rule is applied only to the popup
// form, in getPlainPIN.
int plainPinOf(const DeviceHandle& handle, const UKeyPin& pin, ByteArray& plain) {
  switch (pin.form()) {
    case UKeyPin::kPopupBlock:
      return getPlainPIN(handle, pin, plain);
    case UKeyPin::kSm4Protected:
      plain = pin.getPlainPin();
      // getPlainPin reports no error code here, so an empty result is taken as failure.
      return plain.isEmpty() ? -1 : 0;
    case UKeyPin::kPlain:
    default:
      plain = pin.pinBuffer().toByteArray();
      return 0;
  }
}
