/*
 * Builds the encrypted PIN block for a reply. encryptPin splits the request payload and hands both
 * parts to paddingAndEncrypt, which lays out the clear data, reverses it, pads it and applies the
 * public key. The output block is assigned only after success.
 */
#include "PinEncryption.h"

#include <cstring>

#include "PopupRecords.h"
#include "RsaCalc.h"
#include "SecureWipe.h"
#include "ZQPadding.h"

namespace popwin {

int paddingAndEncrypt(const ByteArray& pin, const ByteArray& challenge, const ByteArray& modulus, ByteArray& block) {
  if (challenge.length() != kPinChallengeLength || modulus.length() != kPinTransportModulusLength ||
      pin.length() > kPinMaxLength)
    return -1;
  unsigned char plain[kPinBlockLength] = {};
  const unsigned dataLength = challenge.length() + 1 + pin.length();
  std::memcpy(plain, challenge.data(), challenge.length());
  // For a 6-character PIN this byte is 6 and dataLength is the challenge length plus 7.
  plain[challenge.length()] = static_cast<unsigned char>(pin.length());
  if (pin.length() > 0) std::memcpy(plain + challenge.length() + 1, pin.data(), pin.length());
  // Only the data is reversed, before the padding is added, so the PIN's last character comes
  // first in plain.
  ZQ_ByteRev(plain, dataLength);
  ZQ_AddPadding(plain, static_cast<short>(dataLength), kPinBlockLength, kPinBlockPaddingMode, nullptr, 0);

  unsigned char modulusBytes[kPinTransportModulusLength];
  std::memcpy(modulusBytes, modulus.data(), sizeof modulusBytes);
  unsigned char exponent[4] = {0x01, 0x00, 0x01, 0x00};  // 65537, least significant byte first
  RSAPublicKeyRef key{8 * kPinTransportModulusLength, modulusBytes, exponent};
  unsigned char result[256];
  unsigned resultLength = sizeof result;
  const int rc = RSA_PublicKeyCalc(&key, plain, kPinBlockLength, result, &resultLength);
  // Wiped before the result is checked, so a failed calculation leaves no clear PIN in this buffer
  // either.
  secureWipe(plain, sizeof plain);
  if (rc != 0 || resultLength != kPinBlockLength) return -1;
  block = ByteArray(result, resultLength);
  return 0;
}

int encryptPin(const ByteArray& pin, const ByteArray& payload, ByteArray& block) {
  if (payload.length() != kPinRequestPayloadLength) return -1;
  return paddingAndEncrypt(pin, payload.left(kPinChallengeLength), payload.sub(kPinChallengeLength), block);
}

}  // namespace popwin
