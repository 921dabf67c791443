#ifndef TUVK_POPWIN_PINENCRYPTION_H
#define TUVK_POPWIN_PINENCRYPTION_H

#include "ByteArray.h"

namespace popwin {

// The PIN block the plain build sends: challenge, PIN length and PIN behind
// the 0x2105 padding, RSA (exponent 65537) under the request's transport
// modulus, least significant byte first. 0, or -1 (block left unchanged).
int paddingAndEncrypt(const ByteArray& pin, const ByteArray& challenge, const ByteArray& modulus, ByteArray& block);

// The same from a PIN request's 144-byte payload (challenge, then modulus).
int encryptPin(const ByteArray& pin, const ByteArray& payload, ByteArray& block);

}  // namespace popwin

#endif
